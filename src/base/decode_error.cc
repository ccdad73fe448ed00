#include "base/decode_error.h"

#include <fmt/format.h>

namespace quarn::base {

std::string DecodeError::message() const {
  switch (kind) {
    case DecodeErrorKind::UnexpectedEnd:
      return fmt::format("unexpected end of input reading {} at offset {}", item, offset);
    case DecodeErrorKind::Overflow:
      return fmt::format("{} at offset {} overflows", item, offset);
  }
  return fmt::format("bad {} at offset {}", item, offset);
}

}  // namespace quarn::base
