#include "orvane/common/io_error.h"

#include <fmt/format.h>

#include <cstring>
#include <system_error>

#include "base/debug_quote.h"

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

std::string debug_quote(std::string_view text) { return quarn::base::debug_quoted(text); }

}  // namespace orvane
