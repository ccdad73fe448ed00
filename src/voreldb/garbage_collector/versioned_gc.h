// The collection of a versioned directory (manifest or compactions file):
// every version but the latest that nothing references and that is old
// enough, after the directory's collection boundary was moved past them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "voreldb/config/settings.h"
#include "voreldb/garbage_collector/gc_task.h"
#include "voreldb/txn_obj/engine_result.h"
#include "voreldb/txn_obj/sequenced_storage.h"

namespace voreldb {

// What one task needs besides its store: counters, filter, the shared pool.
struct GcTaskShared {
  std::shared_ptr<CounterFn> counter;
  std::shared_ptr<const GcCandidateFilter> filter;
  std::shared_ptr<quarn::runtime::ThreadPool> pool;
};

template <class T>
struct VersionedGc {
  std::shared_ptr<SequencedStorageProtocol<T>> sequence;
  GarbageCollectorDirectoryOptions options;
  std::string_view resource;
  std::string_view log_target;
  // "manifest" or "compactions", as the texts name the versions.
  std::string_view noun;
  GcTaskShared shared;
  // The versions the latest one (given by id) still references.
  std::function<std::expected<std::set<std::uint64_t>, VorelDBError>(std::uint64_t latest)> referenced;
};

template <class T>
std::expected<void, VorelDBError> collect_versions(const VersionedGc<T>& gc, quarn::base::SystemTime now) {
  const auto min_age = gc_min_age(gc.options.min_age, gc.resource);
  std::vector<IdentifiedObjectMetadata> listed =
      QUARN_TRY(converted(gc.sequence->list(IdBound::unbounded(), IdBound::unbounded())));
  if (listed.empty()) return {};
  const std::uint64_t latest = listed.back().id.id;
  listed.pop_back();
  const std::set<std::uint64_t> referenced = QUARN_TRY(gc.referenced(latest));

  std::vector<GcCandidate<std::uint64_t>> candidates;
  for (IdentifiedObjectMetadata& version : listed) {
    if (referenced.contains(version.id.id) || !is_old_enough(now, version.last_modified, min_age)) continue;
    candidates.push_back(GcCandidate<std::uint64_t>{
        version.id.id, quarn::objstore::ObjectMeta{std::move(version.location), version.last_modified, version.size,
                                                   std::move(version.e_tag), std::move(version.version)}});
  }
  if (candidates.empty()) return {};
  // Before the filter and the dry run: every version a run may delete lies at
  // or below the boundary, so no reader or writer takes it for the latest.
  QUARN_TRY(converted(gc.sequence->advance(candidates.back().id)));

  const std::string noun(gc.noun);
  GcRunEnd end{gc.log_target, gc.options.dry_run,
               GcRunTexts{"dry run: skipping " + noun + " deletion [count={}]",
                          "dry run: would delete " + noun + " but skipped [id={}]",
                          "error deleting " + noun + " [id={}, error={}]", ""},
               gc.shared.counter, gc.shared.pool};
  finish_gc_run<std::uint64_t>(end, std::move(candidates), gc.shared.filter.get(),
                               [sequence = gc.sequence, target = gc.log_target, noun](const std::uint64_t& id) {
                                 quarn::base::logger(target).debug(fmt::runtime("deleting " + noun + " [id={}]"), id);
                                 return converted(sequence->delete_unchecked(MonotonicId{id}));
                               });
  return {};
}

}  // namespace voreldb
