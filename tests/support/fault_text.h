// The text of the program fault a call raises.
//
//   EXPECT_EQ(fault_text([&] { state.replace_catalog(other, loaded); }),
//             "loaded catalog scope must match its map key");
#pragma once

#include <string>
#include <utility>

#include "base/program_fault.h"

namespace quarn::testing_support {

// The fault's message; "no fault" when `f` returns.
template <class F>
std::string fault_text(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const base::ProgramFault& fault) {
    return fault.what();
  }
  return "no fault";
}

}  // namespace quarn::testing_support
