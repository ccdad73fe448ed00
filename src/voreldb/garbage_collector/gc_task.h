// What every task of the garbage collector shares: the task interface, the
// age rule and the common end of a run (candidate filter, then a dry run or
// the deletions, at most 8 in flight, counted by success).
//
// Thread-safety: a task is run by the collector's task only, one run at a
// time; the deletions of a run go to a shared pool and use only what their
// job owns.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/logging.h"
#include "runtime/thread_pool.h"
#include "voreldb/config/wide_duration.h"
#include "voreldb/error.h"
#include "voreldb/garbage_collector/filter.h"
#include "voreldb/metrics.h"
#include "voreldb/tablestore/sst_id.h"

namespace voreldb {

class GcTask {
 public:
  virtual ~GcTask() = default;
  // One run's work, after the checkpoint expiry.
  virtual std::expected<void, VorelDBError> collect(quarn::base::SystemTime now) = 0;
  // The task's display name ("Manifest", "WAL", ...).
  virtual std::string_view resource() const = 0;
};

// At most this many deletions of one run are in flight at once.
inline constexpr std::size_t kMaxDeletionsInFlight = 8;

// A directory's `min_age` as a signed count of milliseconds; none, after a
// warning naming the task, when it does not fit: the run then treats nothing
// as old enough.
std::optional<std::chrono::milliseconds> gc_min_age(const WideDuration& min_age, std::string_view resource);

// Whether an object last modified at `last_modified` is strictly older than
// `min_age` at `now`. Never with an unusable min_age.
bool is_old_enough(quarn::base::SystemTime now, quarn::base::SystemTime last_modified,
                   std::optional<std::chrono::milliseconds> min_age);

// The UTC time a millisecond count since the Unix epoch names, clamped to the
// clock's range.
quarn::base::SystemTime time_of_millis(std::uint64_t millis);

// Ids as the collector's log lines write them.
inline std::string gc_id_text(std::uint64_t id) { return std::to_string(id); }
inline std::string gc_id_text(const SsTableId& id) { return "SsTableId::" + id.debug_string(); }

// The texts of one task's end; `{}` stands for the count, the id, and the id
// then the error.
struct GcRunTexts {
  std::string dry_run_count;
  std::string dry_run_object;
  std::string delete_failure;
  // A second info line after the count line of a dry run (optional).
  std::string dry_run_note;
};

struct GcRunEnd {
  std::string_view log_target;
  bool dry_run = false;
  GcRunTexts texts;
  std::shared_ptr<CounterFn> counter;
  // Where the deletions run; inline without one.
  std::shared_ptr<quarn::runtime::ThreadPool> pool;
};

namespace gc_internal {

// Runs `jobs` in order with at most kMaxDeletionsInFlight started and not
// yet finished.
void run_bounded(const std::shared_ptr<quarn::runtime::ThreadPool>& pool, std::vector<std::function<void()>> jobs);

}  // namespace gc_internal

// The common end of a run: narrows the candidates with the filter, then
// either logs them (dry run) or deletes each with `remove`, logging each
// failure and counting each success. Never fails: deletion failures are
// per object.
template <class Id>
void finish_gc_run(const GcRunEnd& end, std::vector<GcCandidate<Id>> candidates, const GcCandidateFilter* filter,
                   std::function<std::expected<void, VorelDBError>(const Id&)> remove) {
  candidates = retain_allowed_by_gc_filter(std::move(candidates), filter);
  auto& log = quarn::base::logger(end.log_target);
  if (end.dry_run) {
    if (candidates.empty()) return;
    log.info(fmt::runtime(end.texts.dry_run_count), candidates.size());
    if (!end.texts.dry_run_note.empty()) log.info("{}", end.texts.dry_run_note);
    for (const GcCandidate<Id>& candidate : candidates) {
      log.debug(fmt::runtime(end.texts.dry_run_object), gc_id_text(candidate.id));
    }
    return;
  }
  std::vector<std::function<void()>> jobs;
  jobs.reserve(candidates.size());
  auto shared_remove = std::make_shared<std::function<std::expected<void, VorelDBError>(const Id&)>>(std::move(remove));
  for (GcCandidate<Id>& candidate : candidates) {
    jobs.push_back([id = std::move(candidate.id), shared_remove, counter = end.counter, target = end.log_target,
                    failure = end.texts.delete_failure] {
      auto removed = (*shared_remove)(id);
      if (removed) {
        counter->increment(1);
        return;
      }
      quarn::base::logger(target).error(fmt::runtime(failure), gc_id_text(id), removed.error().to_string());
    });
  }
  gc_internal::run_bounded(end.pool, std::move(jobs));
}

}  // namespace voreldb
