#include "db/search/vector/neighbor_set.h"

#include "base/program_fault.h"

namespace quarn::db::search::vector {

std::string NeighborSetError::to_string() const {
  switch (kind_) {
    case Kind::ZeroDegreeLimit:
      return "neighbor degree limit must be non-zero";
    case Kind::DegreeLimitExceeded:
      return fmt::format("neighbor count {} exceeds layer degree limit {}", first_, second_);
    case Kind::ContainsOwner:
      return fmt::format("neighbor set contains its owner {}", first_);
    case Kind::Unsorted:
      return "neighbor set is not sorted";
    case Kind::DuplicateNode:
      return fmt::format("neighbor set contains duplicate node {}", first_);
    case Kind::OwnerMismatch:
      return fmt::format("neighbor owner mismatch: expected {}, got {}", first_, second_);
    case Kind::DegreeLimitMismatch:
      return "neighbor degree limit mismatch";
  }
  return {};
}

std::expected<NeighborSet, NeighborSetError> NeighborSet::try_from_canonical(
    std::uint64_t owner, std::size_t degree_limit, std::vector<std::uint64_t> ids) {
  base::check_invariant(degree_limit > 0, "neighbor degree limit is non-zero");
  if (ids.size() > degree_limit)
    return std::unexpected(NeighborSetError::degree_limit_exceeded(ids.size(), degree_limit));
  if (std::ranges::find(ids, owner) != ids.end())
    return std::unexpected(NeighborSetError::contains_owner(owner));
  for (std::size_t i = 1; i < ids.size(); ++i) {
    if (ids[i - 1] < ids[i]) continue;
    if (ids[i - 1] == ids[i]) return std::unexpected(NeighborSetError::duplicate_node(ids[i]));
    return std::unexpected(NeighborSetError::unsorted());
  }
  ids.shrink_to_fit();
  return NeighborSet(owner, degree_limit, std::move(ids));
}

std::expected<NeighborSet, NeighborSetError> NeighborSet::try_from_deployed(
    std::uint64_t owner, std::size_t degree_limit, std::vector<std::uint64_t> ids) {
  base::check_invariant(degree_limit > 0, "neighbor degree limit is non-zero");
  // Sorting cannot change the count; refusing an oversized row first keeps a
  // hostile row from costing a sort.
  if (ids.size() > degree_limit)
    return std::unexpected(NeighborSetError::degree_limit_exceeded(ids.size(), degree_limit));
  std::ranges::sort(ids);
  return try_from_canonical(owner, degree_limit, std::move(ids));
}

NeighborSet NeighborSet::empty(std::uint64_t owner, std::size_t degree_limit) {
  base::check_invariant(degree_limit > 0, "neighbor degree limit is non-zero");
  return NeighborSet(owner, degree_limit, {});
}

std::expected<std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>, NeighborSetError>
NeighborSet::difference(const NeighborSet& other) const {
  if (owner_ != other.owner_)
    return std::unexpected(NeighborSetError::owner_mismatch(owner_, other.owner_));
  if (degree_limit_ != other.degree_limit_)
    return std::unexpected(NeighborSetError::degree_limit_mismatch());
  std::vector<std::uint64_t> only_here;
  std::vector<std::uint64_t> only_there;
  std::size_t i = 0;
  std::size_t j = 0;
  const auto& mine = neighbors_;
  const auto& theirs = other.neighbors_;
  while (i < mine.size() && j < theirs.size()) {
    if (mine[i] == theirs[j]) {
      ++i;
      ++j;
    } else if (mine[i] < theirs[j]) {
      only_here.push_back(mine[i++]);
    } else {
      only_there.push_back(theirs[j++]);
    }
  }
  only_here.insert(only_here.end(), mine.begin() + static_cast<std::ptrdiff_t>(i), mine.end());
  only_there.insert(only_there.end(), theirs.begin() + static_cast<std::ptrdiff_t>(j),
                    theirs.end());
  return std::pair{std::move(only_here), std::move(only_there)};
}

}  // namespace quarn::db::search::vector
