#include "voreldb/tablestore/sst_view.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/program_fault.h"

namespace voreldb {

using quarn::base::ByteView;
using Bound = BytesRange::Bound;
using Kind = Bound::Kind;

namespace {

std::vector<std::uint8_t> to_key(const quarn::base::Bytes& bytes) {
  return std::vector<std::uint8_t>(bytes.view().begin(), bytes.view().end());
}

}  // namespace

std::string sst_id_text(const SsTableId& id) {
  if (id.is_wal()) return fmt::format("SsTableId::Wal({})", id.wal_id());
  return fmt::format("SsTableId::Compacted({})", id.ulid().to_string());
}

BytesRange SsTableView::physical_range(const SsTableInfo& info) {
  quarn::base::check_invariant(info.first_entry.has_value(), "SST always has a first entry.");
  Bound end = info.last_entry ? Bound::included(to_key(*info.last_entry)) : Bound::unbounded();
  return BytesRange{Bound::included(to_key(*info.first_entry)), std::move(end)};
}

SsTableView SsTableView::new_view(quarn::base::Ulid id, SsTableHandle sst) {
  BytesRange effective = sst.info.first_entry ? physical_range(sst.info)
                                              : BytesRange{Bound::excluded({0}), Bound::excluded({0})};
  return SsTableView{id, std::move(sst), std::nullopt, std::move(effective)};
}

std::expected<SsTableView, std::string> SsTableView::try_new_projected(quarn::base::Ulid id, SsTableHandle sst,
                                                                       std::optional<BytesRange> visible_range) {
  if (!sst.info.first_entry) return std::unexpected(std::string("SST always has a first entry."));
  BytesRange physical = physical_range(sst.info);
  if (!visible_range) return SsTableView{id, std::move(sst), std::nullopt, std::move(physical)};
  if (visible_range->start.kind == Kind::Excluded) {
    return std::unexpected(std::string("Start bound of the visible range must be either Included or Unbounded."));
  }
  auto effective = intersect(physical, *visible_range);
  if (!effective) {
    return std::unexpected(std::string("An intersection of visible and physical range must be non-empty."));
  }
  return SsTableView{id, std::move(sst), std::move(visible_range), std::move(*effective)};
}

SsTableView SsTableView::new_projected(quarn::base::Ulid id, SsTableHandle sst,
                                       std::optional<BytesRange> visible_range) {
  auto view = try_new_projected(id, std::move(sst), std::move(visible_range));
  if (!view) quarn::base::program_fault(view.error());
  return std::move(*view);
}

std::string SsTableView::debug_string() const {
  return "SsTableView(" + sst_id_text(sst.id) + ", " +
         (visible_range ? "Some(" + visible_range->debug_string() + ")" : std::string("None")) + ")";
}

std::optional<BytesRange> calculate_view_range(const SsTableView& view, const BytesRange& range) {
  if (!view.visible_range && !view.sst.info.last_entry) return range;
  return intersect(range, view.visible_range ? *view.visible_range : view.effective_range);
}

bool intersects_range(const SsTableView& view, const Bound& end_bound, const BytesRange& range) {
  const auto clipped = intersect(BytesRange{Bound::unbounded(), end_bound}, view.effective_range);
  if (!clipped) return false;
  return intersects(BytesRange{clipped->start, end_bound}, range);
}

ByteView SortedRun::start_key(std::size_t i) const {
  const SsTableView& view = sst_views.at(i);
  quarn::base::check_invariant(!view.sst.id.is_wal(), "sorted run view must be a compacted table");
  quarn::base::check_invariant(view.effective_range.start.kind == Kind::Included, "Invalid start bound");
  return ByteView(view.effective_range.start.key.data(), view.effective_range.start.key.size());
}

Bound SortedRun::table_end_bound(std::size_t i) const {
  if (i >= sst_views.size()) {
    quarn::base::program_fault(fmt::format("index out of bounds: the len is {} but the index is {}",
                                           sst_views.size(), i));
  }
  if (i + 1 == sst_views.size()) return Bound::unbounded();
  const ByteView next = start_key(i + 1);
  std::vector<std::uint8_t> key(next.begin(), next.end());
  if (sst_views[i].effective_range.contains(next)) return Bound::included(std::move(key));
  return Bound::excluded(std::move(key));
}

namespace {

// Number of views of `run` whose start key satisfies `below` (a prefix of
// the run, since start keys ascend).
template <typename Pred>
std::size_t count_starts(const SortedRun& run, Pred below) {
  std::size_t lo = 0;
  std::size_t hi = run.sst_views.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (below(run.start_key(mid))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::size_t count_at_or_below(const SortedRun& run, ByteView key) {
  return count_starts(run, [&](ByteView start) { return quarn::base::compare_bytes(start, key) <= 0; });
}

std::size_t count_below(const SortedRun& run, ByteView key) {
  return count_starts(run, [&](ByteView start) { return quarn::base::compare_bytes(start, key) < 0; });
}

ByteView key_of(const Bound& bound) { return ByteView(bound.key.data(), bound.key.size()); }

}  // namespace

std::pair<std::size_t, std::size_t> SortedRun::table_idx_covering_range(const BytesRange& range) const {
  const std::size_t n = sst_views.size();
  if (n == 0) return {0, 0};
  std::size_t end = n;
  if (range.end.kind == Kind::Excluded) end = count_below(*this, key_of(range.end));
  if (range.end.kind == Kind::Included) end = count_at_or_below(*this, key_of(range.end));
  if (end == 0) return {0, 0};
  if (!intersects_range(sst_views[end - 1], table_end_bound(end - 1), range)) return {0, 0};
  if (range.start.kind == Kind::Unbounded) return {0, end};
  const std::size_t h = count_at_or_below(*this, key_of(range.start));
  if (h == 0) return {0, end};
  std::size_t first = h;
  while (first > 0 && intersects_range(sst_views[first - 1], table_end_bound(first - 1), range)) --first;
  return {first, end};
}

std::deque<const SsTableView*> SortedRun::tables_covering_range(const BytesRange& range) const {
  const auto [first, end] = table_idx_covering_range(range);
  std::deque<const SsTableView*> out;
  for (std::size_t i = first; i < end; ++i) out.push_back(&sst_views[i]);
  return out;
}

std::deque<SsTableView> SortedRun::into_tables_covering_range(const BytesRange& range) && {
  const auto [first, end] = table_idx_covering_range(range);
  std::deque<SsTableView> out;
  for (std::size_t i = first; i < end; ++i) out.push_back(std::move(sst_views[i]));
  return out;
}

bool SortedRun::overlaps_range(const BytesRange& range) const {
  if (sst_views.empty()) return false;
  return intersects(BytesRange{sst_views.front().effective_range.start, sst_views.back().effective_range.end},
                    range);
}

std::optional<std::size_t> SortedRun::find_last_sst_with_range_covering_key(ByteView key) const {
  const std::size_t count = count_at_or_below(*this, key);
  if (count == 0) return std::nullopt;
  return count - 1;
}

std::span<const SsTableView> SortedRun::tables_covering_point_key(ByteView key) const {
  const auto last = find_last_sst_with_range_covering_key(key);
  if (!last) return {};
  const std::vector<std::uint8_t> k(key.begin(), key.end());
  const BytesRange point{Bound::included(k), Bound::included(k)};
  if (!intersects_range(sst_views[*last], table_end_bound(*last), point)) return {};
  std::size_t first = *last;
  while (first > 0 && intersects_range(sst_views[first - 1], table_end_bound(first - 1), point)) --first;
  return std::span<const SsTableView>(sst_views).subspan(first, *last - first + 1);
}

std::uint64_t SortedRun::estimate_size() const {
  std::uint64_t total = 0;
  for (const auto& view : sst_views) total += view.estimate_size();
  return total;
}

std::string SortedRun::debug_string() const {
  std::string out = fmt::format("SortedRun {{ id: {}, sst_views: [", id);
  for (std::size_t i = 0; i < sst_views.size(); ++i) {
    if (i > 0) out += ", ";
    out += sst_views[i].debug_string();
  }
  return out + "] }";
}

}  // namespace voreldb
