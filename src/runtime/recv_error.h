// Why a receive from a channel, one-shot, watch or set-once cell gave nothing.
#pragma once

#include <string_view>

#include "runtime/wait.h"

namespace quarn::runtime {

enum class RecvError {
  Empty,    // nothing is there yet (non-blocking calls only)
  Closed,   // nothing is there and nothing will come: the source was closed or its writers are gone
  Timeout,  // the deadline passed first
  Stopped,  // the stop token was requested first
};

std::string_view to_string(RecvError error);

inline RecvError to_recv_error(WaitError error) {
  return error == WaitError::Stopped ? RecvError::Stopped : RecvError::Timeout;
}

}  // namespace quarn::runtime
