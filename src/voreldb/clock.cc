#include "voreldb/clock.h"

#include <cmath>
#include <limits>

#include "base/logging.h"
#include "base/program_fault.h"
#include "voreldb/utils.h"

namespace voreldb {

namespace {

// Float seconds as a duration, rounded to the nearest nanosecond. Negative,
// not-a-number and out-of-range values are program faults.
Duration seconds_to_duration(double seconds) {
  if (std::isnan(seconds) || seconds < 0) {
    quarn::base::program_fault("jitter bound must be a non-negative number of seconds");
  }
  const double nanos = std::round(seconds * 1e9);
  if (nanos >= static_cast<double>(std::numeric_limits<Duration::rep>::max())) {
    quarn::base::program_fault("jitter bound is too large for a duration");
  }
  return Duration(static_cast<Duration::rep>(nanos));
}

}  // namespace

SystemClockTicker::SystemClockTicker(std::shared_ptr<const SystemClock> clock, Duration period)
    : state_(std::make_shared<State>(State{period, std::nullopt})),
      ticker_(std::move(clock), [state = state_] { return next_delay(*state); }) {}

SystemClockTicker& SystemClockTicker::with_jitter(std::shared_ptr<const DbRand> rand, double jitter) {
  const double p = std::chrono::duration<double>(state_->period).count();
  const double upper_seconds = (1.0 + jitter) * p;
  if (std::isnan(upper_seconds) || upper_seconds < 0) {
    quarn::base::program_fault("jitter must be at least -1");
  }
  // max() that ignores a not-a-number operand, giving 0.
  const double lower_factor = 1.0 - jitter;
  const double lower_seconds = (std::isnan(lower_factor) ? 0.0 : std::max(lower_factor, 0.0)) * p;
  const Duration upper = seconds_to_duration(upper_seconds);
  const Duration lower = seconds_to_duration(std::isnan(lower_seconds) ? 0.0 : lower_seconds);
  if (lower < upper) {
    state_->jitter = Jitter{lower, upper, std::move(rand)};
  } else {
    state_->jitter.reset();
  }
  return *this;
}

std::optional<std::pair<Duration, Duration>> SystemClockTicker::jitter_range() const {
  if (!state_->jitter) return std::nullopt;
  return std::pair{state_->jitter->lower, state_->jitter->upper};
}

bool SystemClockTicker::tick(std::stop_token stop) { return ticker_.tick(std::move(stop)).has_value(); }

Duration SystemClockTicker::next_delay(const State& state) {
  if (!state.jitter) return state.period;
  auto rng = state.jitter->rand->rng();
  return sample_duration(*rng, state.jitter->lower, state.jitter->upper);
}

Duration sample_duration(quarn::base::Xoroshiro128PlusPlus& rng, Duration lower, Duration upper) {
  quarn::base::check_invariant(lower < upper, "jitter range must not be empty");
  const auto low = static_cast<std::uint64_t>(lower.count());
  const std::uint64_t range = static_cast<std::uint64_t>(upper.count()) - low;
  // Widening multiply: the high half is the offset; when the low half leaves
  // room for a carry, a second draw decides it.
  const unsigned __int128 product = static_cast<unsigned __int128>(rng.next_u64()) * range;
  std::uint64_t offset = static_cast<std::uint64_t>(product >> 64);
  const auto low_half = static_cast<std::uint64_t>(product);
  if (low_half > 0 - range) {
    const unsigned __int128 second = static_cast<unsigned __int128>(rng.next_u64()) * range;
    const auto second_high = static_cast<std::uint64_t>(second >> 64);
    if (low_half + second_high < low_half) ++offset;  // the sum overflowed
  }
  return Duration(static_cast<Duration::rep>(low + offset));
}

// ---- MonotonicClock ---------------------------------------------------------

MonotonicClock::MonotonicClock(std::shared_ptr<const SystemClock> clock, std::int64_t init_tick)
    : clock_(std::move(clock)), last_tick_(init_tick) {}

std::int64_t MonotonicClock::read_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
}

bool MonotonicClock::try_advance(std::int64_t tick, std::int64_t& last) const {
  last = atomic_fetch_max(last_tick_, tick);
  return tick >= last;
}

void MonotonicClock::set_last_tick(std::int64_t tick) const {
  std::int64_t last = 0;
  try_advance(tick, last);
}

std::expected<std::int64_t, VorelDBError> MonotonicClock::now() const {
  std::int64_t tick = read_ms();
  std::int64_t last = 0;
  if (try_advance(tick, last)) return tick;
  const std::int64_t lag = last - tick;
  const std::int64_t wait_ms = lag > kMaxLagWaitMs / 2 ? kMaxLagWaitMs : 2 * lag;
  quarn::base::logger("voreldb::clock")
      .debug("Clock tick {} is lagging behind the last known tick {}. Sleeping {}ms to potentially resolve skew "
             "before returning InvalidClockTick.",
             tick, last, wait_ms);
  clock_->sleep_for(std::chrono::milliseconds(wait_ms));
  tick = read_ms();
  if (try_advance(tick, last)) return tick;
  return std::unexpected(VorelDBError(error_data::InvalidClockTick{last, tick}));
}

}  // namespace voreldb
