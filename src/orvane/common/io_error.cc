#include "orvane/common/io_error.h"

#include <fmt/format.h>

#include <cstring>
#include <system_error>

namespace orvane {

std::string_view to_string(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Other: return "Other";
  }
  return "Other";
}

namespace {
IoErrorKind kind_of_errno(int os_error) {
  switch (os_error) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    default: return IoErrorKind::Other;
  }
}
}  // namespace

IoError IoError::from_errno(int os_error) {
  IoError error(kind_of_errno(os_error), std::generic_category().message(os_error));
  error.os_error_ = os_error;
  return error;
}

std::string IoError::to_string() const {
  if (os_error_) return fmt::format("{} (os error {})", message_, *os_error_);
  return message_;
}

std::string IoError::debug() const {
  if (os_error_) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_error_, orvane::to_string(kind_),
                       debug_quote(message_));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", orvane::to_string(kind_), debug_quote(message_));
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace orvane
