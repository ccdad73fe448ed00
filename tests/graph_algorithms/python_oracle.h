// Runs tests/graph_algorithms/graph_oracle.py under a Python that has
// networkx: python3 from PATH, then pyenv's. A missing interpreter or
// package fails the test loudly; it never skips.
#pragma once

#include <string>

namespace quarn::graph::testing {

// Runs the oracle in `mode` over `input` (its standard input) and
// returns its standard output; adds a test failure and returns "" when it
// cannot run.
std::string run_oracle(const std::string& mode, const std::string& input);

}  // namespace quarn::graph::testing
