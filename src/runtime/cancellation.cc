#include "runtime/cancellation.h"

#include "base/waker.h"

namespace quarn::runtime {

void CancellationToken::cancel() const { source_.request_stop(); }

std::expected<void, WaitError> CancellationToken::wait(std::stop_token stop) const {
  return wait_impl(detail::Deadline::none(), stop);
}

std::expected<void, WaitError> CancellationToken::wait_until(const base::Clock& clock, base::Instant deadline,
                                                             std::stop_token stop) const {
  return wait_impl(detail::Deadline::on(clock, deadline), stop);
}

std::expected<void, WaitError> CancellationToken::wait_impl(const detail::Deadline& deadline,
                                                            const std::stop_token& stop) const {
  auto waker = base::Waker::create();
  auto wake = [&waker] { waker->wake(); };
  std::stop_callback on_cancel(source_.get_token(), wake);
  std::stop_callback on_stop(stop, wake);
  for (;;) {
    if (is_cancelled()) return {};
    if (stop.stop_requested()) return std::unexpected(WaitError::Stopped);
    if (deadline.expired()) return std::unexpected(WaitError::Timeout);
    deadline.park(waker);
  }
}

}  // namespace quarn::runtime
