// Runs a Python script of the standard library as an independent oracle.
// A missing or failing interpreter fails the calling test; it never skips.
#pragma once

#include <string>

namespace orvane::testing {

// Runs `script` with `interpreter` (python3 from the path by default),
// feeding `input` on stdin; returns stdout.
std::string run_python(const std::string& script, const std::string& input,
                       const std::string& interpreter = "python3");

}  // namespace orvane::testing
