// Program faults: violated internal invariants.
//
// A program fault is a bug in this program, never a consequence of outside
// input (requests, stored bytes, environment). It throws `ProgramFault`, which
// only two places catch: the boundary of a background task (the task fails
// with the message) and the exported C interface (the call reports an
// unexpected error).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quarn::base {

class ProgramFault : public std::logic_error {
 public:
  explicit ProgramFault(const std::string& message) : std::logic_error(message) {}
};

[[noreturn]] void program_fault(std::string_view message);

// Checks an internal invariant; a false condition is a program fault.
inline void check_invariant(bool condition, std::string_view message) {
  if (!condition) program_fault(message);
}

}  // namespace quarn::base
