// Neighbour lists of the graph index and the diverse neighbour selection.
//
// A `NeighborSet` is one owner's list on one layer in stored form: strictly
// ascending, without the owner, at most the layer's degree limit. Every
// constructor checks that form, so a list breaking it is never staged or
// written. `select_diverse` chooses new neighbours from candidates ordered
// nearest first.
//
// Thread-safety: a NeighborSet is immutable; select_diverse is a pure function.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/error.h"
#include "db/search/vector/distance.h"
#include "db/search/vector/item.h"
#include "db/search/vector/parameters.h"

namespace quarn::db::search::vector {

class [[nodiscard]] NeighborSetError {
 public:
  enum class Kind : std::uint8_t {
    ZeroDegreeLimit,
    DegreeLimitExceeded,
    ContainsOwner,
    Unsorted,
    DuplicateNode,
    OwnerMismatch,
    DegreeLimitMismatch,
  };

  static NeighborSetError zero_degree_limit() { return {Kind::ZeroDegreeLimit}; }
  static NeighborSetError degree_limit_exceeded(std::uint64_t count, std::uint64_t limit) {
    return {Kind::DegreeLimitExceeded, count, limit};
  }
  static NeighborSetError contains_owner(std::uint64_t owner) {
    return {Kind::ContainsOwner, owner};
  }
  static NeighborSetError unsorted() { return {Kind::Unsorted}; }
  static NeighborSetError duplicate_node(std::uint64_t node) { return {Kind::DuplicateNode, node}; }
  static NeighborSetError owner_mismatch(std::uint64_t expected, std::uint64_t got) {
    return {Kind::OwnerMismatch, expected, got};
  }
  static NeighborSetError degree_limit_mismatch() { return {Kind::DegreeLimitMismatch}; }

  Kind kind() const { return kind_; }
  // E.g. "neighbor count 5 exceeds layer degree limit 4".
  std::string to_string() const;
  // The storage invariant error that callers report it as.
  QuarnDbError to_db_error() const { return QuarnDbError::storage_invariant_violated(to_string()); }

  friend bool operator==(const NeighborSetError&, const NeighborSetError&) = default;

 private:
  NeighborSetError(Kind kind, std::uint64_t first = 0, std::uint64_t second = 0)
      : kind_(kind), first_(first), second_(second) {}

  Kind kind_;
  std::uint64_t first_;
  std::uint64_t second_;
};

class NeighborSet {
 public:
  // A list already in stored form; checks, in order, the count against the
  // limit, the owner, then ascending order. Takes the list without copying.
  // REQUIRES: degree_limit > 0 (callers refuse a zero limit first).
  static std::expected<NeighborSet, NeighborSetError> try_from_canonical(
      std::uint64_t owner, std::size_t degree_limit, std::vector<std::uint64_t> ids);
  // A list in any order, as read from storage: the count is checked before
  // sorting (bounded work on a hostile row), repeats are kept and refused.
  static std::expected<NeighborSet, NeighborSetError> try_from_deployed(
      std::uint64_t owner, std::size_t degree_limit, std::vector<std::uint64_t> ids);
  // REQUIRES: degree_limit > 0.
  static NeighborSet empty(std::uint64_t owner, std::size_t degree_limit);

  std::uint64_t owner() const { return owner_; }
  std::size_t degree_limit() const { return degree_limit_; }
  const std::vector<std::uint64_t>& neighbors() const { return neighbors_; }
  std::vector<std::uint64_t> to_vec() const { return neighbors_; }
  bool contains(std::uint64_t node) const { return std::ranges::binary_search(neighbors_, node); }

  // (ids only in this set, ids only in `other`), each ascending; both sets
  // must have the same owner and degree limit.
  std::expected<std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>, NeighborSetError>
  difference(const NeighborSet& other) const;

  friend bool operator==(const NeighborSet&, const NeighborSet&) = default;

 private:
  NeighborSet(std::uint64_t owner, std::size_t degree_limit, std::vector<std::uint64_t> neighbors)
      : owner_(owner), degree_limit_(degree_limit), neighbors_(std::move(neighbors)) {}

  std::uint64_t owner_;
  std::size_t degree_limit_;
  std::vector<std::uint64_t> neighbors_;
};

// Chooses up to `limit` neighbours from `candidates` (sorted nearest first,
// each carrying its distance to the base item). First pass: a candidate is
// chosen unless an already chosen neighbour is strictly closer to it than the
// base is. Fill-up pass: if fewer than `limit` were chosen, the rejected
// candidates are added in candidate order. Candidates whose item `item_of`
// does not return (a `const Item<D>*`, null when not loaded) are skipped in
// both passes. Returns the ids in choosing order; fails only when a distance
// is not a valid score.
template <Distance D, class ItemOf>
std::expected<std::vector<std::uint64_t>, QuarnDbError> select_diverse(
    const std::vector<Candidate>& candidates, ItemOf&& item_of, std::size_t limit) {
  // At most one entry per candidate can be chosen, so this size never grows.
  const std::size_t room = std::min(limit, candidates.size());
  std::vector<std::uint64_t> chosen;
  std::vector<const Item<D>*> chosen_items;
  std::unordered_set<std::uint64_t> chosen_ids;
  chosen.reserve(room);
  chosen_items.reserve(room);
  chosen_ids.reserve(room);

  for (const Candidate& candidate : candidates) {
    if (chosen.size() >= limit) break;
    const Item<D>* item = item_of(candidate.node());
    if (item == nullptr) continue;
    bool rejected = false;
    for (const Item<D>* other : chosen_items) {
      auto to_chosen =
          Candidate::try_new(candidate.node(), D::distance(item->view(), other->view()));
      if (!to_chosen) return std::unexpected(std::move(to_chosen).error());
      if (to_chosen->distance() < candidate.distance()) {
        rejected = true;
        break;
      }
    }
    if (rejected) continue;
    chosen.push_back(candidate.node());
    chosen_ids.insert(candidate.node());
    chosen_items.push_back(item);
  }

  if (!candidates.empty() && chosen.size() < limit) {
    for (const Candidate& candidate : candidates) {
      if (chosen.size() >= limit) break;
      if (item_of(candidate.node()) == nullptr) continue;
      if (!chosen_ids.insert(candidate.node()).second) continue;
      chosen.push_back(candidate.node());
    }
  }
  return chosen;
}

}  // namespace quarn::db::search::vector
