#include "runtime/ticker.h"

#include <utility>

#include "base/program_fault.h"

namespace quarn::runtime {

Ticker::Ticker(std::shared_ptr<const base::Clock> clock, base::Duration period)
    : Ticker(std::move(clock), [period] { return period; }) {}

Ticker::Ticker(std::shared_ptr<const base::Clock> clock, std::function<base::Duration()> next_delay)
    : clock_(std::move(clock)), next_delay_(std::move(next_delay)) {
  base::check_invariant(clock_ != nullptr && next_delay_ != nullptr, "ticker needs a clock and a delay");
  created_ = clock_->monotonic_now();
}

base::Instant Ticker::deadline() {
  if (!last_tick_) return created_;
  if (!pending_delay_) {
    const base::Duration delay = next_delay_();
    pending_delay_ = delay < base::Duration::zero() ? base::Duration::zero() : delay;
  }
  return *last_tick_ + *pending_delay_;
}

bool Ticker::try_tick() {
  if (clock_->monotonic_now() < deadline()) return false;
  complete_tick();
  return true;
}

std::expected<void, WaitError> Ticker::tick(std::stop_token stop) {
  if (!clock_->sleep_until(deadline(), stop)) return std::unexpected(WaitError::Stopped);
  complete_tick();
  return {};
}

void Ticker::complete_tick() {
  last_tick_ = clock_->monotonic_now();
  pending_delay_.reset();
}

}  // namespace quarn::runtime
