// Runs Python as an independent test oracle (the standard library, or the
// packages of the interpreter that has them). An interpreter that is missing,
// cannot start or fails adds a test failure: oracle tests never skip.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::testing {

// The first of `python3` on the path, pyenv's shim and Debian's
// /usr/bin/python3 that imports every module of `modules`. Adds a test failure
// and answers "" when none does. The answer is cached per module list.
std::string python_with(std::initializer_list<std::string_view> modules);

// Runs `interpreter` with `args` (no shell in between), `input` on its
// standard input, and answers its standard output. Adds a test failure when
// it cannot start or exits with an error.
std::string run_python(const std::string& interpreter, const std::vector<std::string>& args,
                       const std::string& input = "");

// Runs `code` as a script (`-c`), `input` on its standard input.
std::string run_python_code(const std::string& code, const std::string& input = "",
                            const std::string& interpreter = "python3");

}  // namespace quarn::testing
