#include "voreldb/garbage_collector/gc_task.h"

#include <limits>

namespace voreldb {

std::optional<std::chrono::milliseconds> gc_min_age(const WideDuration& min_age, std::string_view resource) {
  constexpr std::uint64_t kMaxMillis = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (min_age.secs > kMaxMillis / 1000 ||
      min_age.secs * 1000 > kMaxMillis - min_age.nanos / 1'000'000U) {
    quarn::base::logger(kGcLogTarget)
        .warn("min_age does not fit a signed millisecond count; nothing is old enough [resource={}, min_age_secs={}]",
              resource, min_age.secs);
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(min_age.secs * 1000 + min_age.nanos / 1'000'000U));
}

bool is_old_enough(quarn::base::SystemTime now, quarn::base::SystemTime last_modified,
                   std::optional<std::chrono::milliseconds> min_age) {
  if (!min_age) return false;
  std::int64_t age_ns = 0;
  if (__builtin_sub_overflow(now.time_since_epoch().count(), last_modified.time_since_epoch().count(), &age_ns)) {
    // Only a modification time far in the past (or future) overflows.
    return now > last_modified && min_age->count() >= 0;
  }
  std::int64_t min_age_ns = 0;
  if (__builtin_mul_overflow(min_age->count(), std::int64_t{1'000'000}, &min_age_ns)) return false;
  return age_ns > min_age_ns;
}

quarn::base::SystemTime time_of_millis(std::uint64_t millis) {
  constexpr std::uint64_t kMaxMillis =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
  if (millis > kMaxMillis) return quarn::base::SystemTime::max();
  return quarn::base::SystemTime(std::chrono::milliseconds(static_cast<std::int64_t>(millis)));
}

namespace gc_internal {

void run_bounded(const std::shared_ptr<quarn::runtime::ThreadPool>& pool, std::vector<std::function<void()>> jobs) {
  if (!pool) {
    for (auto& job : jobs) job();
    return;
  }
  std::deque<quarn::runtime::Future<void>> in_flight;
  for (auto& job : jobs) {
    if (in_flight.size() == kMaxDeletionsInFlight) {
      // A job still queued runs here, inline: the bound holds either way.
      (void)in_flight.front().get();
      in_flight.pop_front();
    }
    in_flight.push_back(pool->submit(std::move(job)));
  }
  for (auto& future : in_flight) (void)future.get();
}

}  // namespace gc_internal

}  // namespace voreldb
