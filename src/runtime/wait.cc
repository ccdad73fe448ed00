#include "runtime/wait.h"

#include "runtime/recv_error.h"

namespace quarn::runtime {

std::string_view to_string(WaitError error) {
  switch (error) {
    case WaitError::Stopped:
      return "wait stopped";
    case WaitError::Timeout:
      return "wait timed out";
  }
  return "unknown wait error";
}

std::string_view to_string(RecvError error) {
  switch (error) {
    case RecvError::Empty:
      return "receiving from an empty channel";
    case RecvError::Closed:
      return "receiving from a closed channel";
    case RecvError::Timeout:
      return "receive timed out";
    case RecvError::Stopped:
      return "receive stopped";
  }
  return "unknown receive error";
}

}  // namespace quarn::runtime
