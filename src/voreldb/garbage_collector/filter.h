// The candidate filter: a hook that may keep some of a run's candidates from
// being deleted, and the narrowing of a candidate list by it.
//
// Thread-safety: a filter is shared by every task of one collector and must
// be safe for concurrent access.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "objstore/object_store.h"

namespace voreldb {

inline constexpr std::string_view kGcLogTarget = "voreldb::garbage_collector";

// One object a run may delete: its id (a version number or a table id) and
// what the listing said of it.
template <class Id>
struct GcCandidate {
  Id id;
  quarn::objstore::ObjectMeta meta;
};

class GcCandidateFilter {
 public:
  virtual ~GcCandidateFilter() = default;
  // The objects of `candidates` that may be deleted (each location once).
  virtual std::vector<quarn::objstore::ObjectMeta> filter_candidates(
      std::vector<quarn::objstore::ObjectMeta> candidates) const = 0;
};

// The candidates, in their order, whose metadata the filter returned. An
// object the filter returns that is no candidate is dropped with a warning:
// a filter can only remove candidates. Without a filter, all pass.
template <class Id>
std::vector<GcCandidate<Id>> retain_allowed_by_gc_filter(std::vector<GcCandidate<Id>> candidates,
                                                         const GcCandidateFilter* filter) {
  if (filter == nullptr) return candidates;
  std::vector<quarn::objstore::ObjectMeta> offered;
  offered.reserve(candidates.size());
  std::unordered_map<std::string, const quarn::objstore::ObjectMeta*> by_location;
  for (const GcCandidate<Id>& candidate : candidates) {
    offered.push_back(candidate.meta);
    by_location.emplace(candidate.meta.location.str(), &candidate.meta);
  }
  std::unordered_map<std::string, bool> allowed;
  for (const quarn::objstore::ObjectMeta& returned : filter->filter_candidates(std::move(offered))) {
    const auto found = by_location.find(returned.location.str());
    if (found == by_location.end() || !(*found->second == returned)) {
      quarn::base::logger(kGcLogTarget)
          .warn("GC filter returned non-candidate object; dropping [location={}, size={}]", returned.location.str(),
                returned.size);
      continue;
    }
    allowed[found->first] = true;
  }
  std::vector<GcCandidate<Id>> kept;
  for (GcCandidate<Id>& candidate : candidates) {
    if (allowed.contains(candidate.meta.location.str())) kept.push_back(std::move(candidate));
  }
  return kept;
}

}  // namespace voreldb
