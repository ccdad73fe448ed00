#include "base/program_fault.h"

namespace quarn::base {

void program_fault(std::string_view message) { throw ProgramFault(std::string(message)); }

}  // namespace quarn::base
