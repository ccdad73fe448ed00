// GoogleTest printers for execution values: failures show debug texts.
#pragma once

#include <ostream>

#include "db/execution/value.h"

namespace quarn::db::execution {

inline void PrintTo(const ElementRef& element, std::ostream* os) { *os << debug_text(element); }
inline void PrintTo(const ExecutionRow& row, std::ostream* os) { *os << debug_text(row); }
inline void PrintTo(const ExecutionScalar& scalar, std::ostream* os) { *os << debug_text(scalar); }
inline void PrintTo(const ExecutionValue& value, std::ostream* os) { *os << debug_text(value); }
inline void PrintTo(const RowSack& sack, std::ostream* os) { *os << debug_text(sack); }

}  // namespace quarn::db::execution

namespace quarn::db::encoding::v1 {
inline void PrintTo(const PropertyValue& value, std::ostream* os) {
  *os << value.to_debug_string();
}
}  // namespace quarn::db::encoding::v1
