// The awaitable result of background work.
//
// Either failed before the work started (it holds the error), or in
// progress: created with a failure message together with a one-shot sender.
// `wait` blocks until the sender delivers a result; a sender dropped without
// sending (the work failed or never ran) gives SystemError with the failure
// message.
//
// Thread-safety: the two ends may be used from different threads.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "orvane/error.h"
#include "runtime/oneshot.h"

namespace orvane {

template <typename T>
class FutureResult {
 public:
  using Sender = quarn::runtime::OneshotSender<Result<T>>;

  static std::pair<FutureResult, Sender> create(std::string failure_message) {
    auto [sender, receiver] = quarn::runtime::oneshot<Result<T>>();
    return {FutureResult(std::move(receiver), std::move(failure_message)), std::move(sender)};
  }

  // A result that is already there.
  static FutureResult ready(Result<T> result) {
    auto [future, sender] = create("");
    (void)std::move(sender).send(std::move(result));
    return std::move(future);
  }

  // Work that failed before it started.
  static FutureResult failed(OrvaneError error) { return FutureResult(std::move(error)); }

  Result<T> wait() && {
    if (failed_before_start_) return std::unexpected(std::move(*failed_before_start_));
    auto received = receiver_->recv();
    if (!received) return std::unexpected(OrvaneError::system_error(std::move(failure_message_)));
    return std::move(*received);
  }

 private:
  FutureResult(quarn::runtime::OneshotReceiver<Result<T>> receiver, std::string failure_message)
      : receiver_(std::move(receiver)), failure_message_(std::move(failure_message)) {}
  explicit FutureResult(OrvaneError error) : failed_before_start_(std::move(error)) {}

  std::optional<OrvaneError> failed_before_start_;
  std::optional<quarn::runtime::OneshotReceiver<Result<T>>> receiver_;
  std::string failure_message_;
};

}  // namespace orvane
