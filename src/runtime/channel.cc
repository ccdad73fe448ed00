#include "runtime/channel.h"

namespace quarn::runtime {

std::string_view to_string(SendErrorKind kind) {
  switch (kind) {
    case SendErrorKind::Closed:
      return "sending into a closed channel";
    case SendErrorKind::Full:
      return "sending into a full channel";
    case SendErrorKind::Timeout:
      return "timed out waiting for room in the channel";
    case SendErrorKind::Stopped:
      return "stopped waiting for room in the channel";
  }
  return "unknown send error";
}

}  // namespace quarn::runtime
