// Table views and sorted runs: how the LSM trees of the manifest refer to
// stored tables.
//
// A view is a table's handle plus an optional visible key range; its
// effective range, computed once when it is made, is the table's physical
// range [first entry, last entry] cut down to the visible range. A sorted run
// is a list of views of compacted tables in key order. Inside a run each view
// covers the keys from its start key up to the next view's start key (the
// gap between two tables belongs to the earlier one), and a key may sit in
// two neighbouring views when its versions were split over both tables. The
// lookups below find the views whose stretches meet a key or a key range by
// binary search over the start keys.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/ulid.h"
#include "voreldb/bytes_range.h"
#include "voreldb/tablestore/sst_id.h"

namespace voreldb {

// "SsTableId::Wal(7)" or "SsTableId::Compacted(01H...)".
std::string sst_id_text(const SsTableId& id);

struct SsTableView {
  quarn::base::Ulid id;
  SsTableHandle sst;
  std::optional<BytesRange> visible_range;
  BytesRange effective_range;

  // A view of the whole table. A table without a first entry key (an empty
  // table) gets the range (0x00, 0x00), which meets no key range.
  static SsTableView new_view(quarn::base::Ulid id, SsTableHandle sst);

  // A view restricted to `visible_range`. Fails with a message when the table
  // has no first entry key, when the visible range starts excluded, or when
  // it misses the table's physical range: stored views that break these
  // rules are refused by the decoders with this check.
  static std::expected<SsTableView, std::string> try_new_projected(quarn::base::Ulid id, SsTableHandle sst,
                                                                   std::optional<BytesRange> visible_range);
  // The same for views this process built itself: a broken rule is a
  // program fault.
  static SsTableView new_projected(quarn::base::Ulid id, SsTableHandle sst, std::optional<BytesRange> visible_range);

  // The table's physical range (to Unbounded when it records no last key).
  // REQUIRES: the table has a first entry key.
  static BytesRange physical_range(const SsTableInfo& info);

  // The table's estimated size: the end of its index.
  std::uint64_t estimate_size() const { return sst.info.index_offset + sst.info.index_len; }

  // SsTableView(SsTableId::Compacted(...), Some(BytesRange { ... }))
  std::string debug_string() const;

  friend bool operator==(const SsTableView&, const SsTableView&) = default;
};

// The part of `range` that `view` can serve, or nothing.
std::optional<BytesRange> calculate_view_range(const SsTableView& view, const BytesRange& range);

// Whether the stretch a view covers inside its run, from the start of its
// effective range to `end_bound`, meets `range`.
bool intersects_range(const SsTableView& view, const BytesRange::Bound& end_bound, const BytesRange& range);

struct SortedRun {
  std::uint32_t id = 0;
  std::vector<SsTableView> sst_views;

  // The start key of view `i`. A view that is no compacted table or whose
  // effective range does not start included is a program fault.
  quarn::base::ByteView start_key(std::size_t i) const;
  // The end bound of the stretch view `i` covers. REQUIRES: i < size.
  BytesRange::Bound table_end_bound(std::size_t i) const;
  // [first, end) of the views whose stretches meet `range`; (0, 0) for none.
  std::pair<std::size_t, std::size_t> table_idx_covering_range(const BytesRange& range) const;
  std::deque<const SsTableView*> tables_covering_range(const BytesRange& range) const;
  std::deque<SsTableView> into_tables_covering_range(const BytesRange& range) &&;
  bool overlaps_range(const BytesRange& range) const;
  // The last view whose start key is at or below `key`.
  std::optional<std::size_t> find_last_sst_with_range_covering_key(quarn::base::ByteView key) const;
  // The views whose stretches hold `key`, in key order.
  std::span<const SsTableView> tables_covering_point_key(quarn::base::ByteView key) const;

  std::uint64_t estimate_size() const;
  // SortedRun { id: 3, sst_views: [...] }
  std::string debug_string() const;

  friend bool operator==(const SortedRun&, const SortedRun&) = default;
};

}  // namespace voreldb
