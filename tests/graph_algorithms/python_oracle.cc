#include "python_oracle.h"

#include "support/python_oracle.h"

#ifndef QUARN_GRAPH_ORACLE
#error "QUARN_GRAPH_ORACLE must name tests/graph_algorithms/graph_oracle.py"
#endif

namespace quarn::graph::testing {

std::string run_oracle(const std::string& mode, const std::string& input) {
  return quarn::testing::run_python(quarn::testing::python_with({"networkx"}), {QUARN_GRAPH_ORACLE, mode, "/dev/stdin"},
                                    input);
}

}  // namespace quarn::graph::testing
