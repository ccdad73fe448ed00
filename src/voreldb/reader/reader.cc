#include "voreldb/reader/reader.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/try.h"
#include "voreldb/reader/segment_iterator.h"
#include "voreldb/sst/partitioned_keyspace.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::Bytes;

namespace {

void bump(const std::shared_ptr<CounterFn>& counter, std::uint64_t n = 1) {
  if (counter && n > 0) counter->increment(n);
}

std::optional<std::uint64_t> min_of(std::optional<std::uint64_t> a, std::uint64_t b) {
  return a ? std::min(*a, b) : b;
}

// The trees a read of `range` consults: the root tree when the manifest
// lists no segments, else the selected segments (possibly none).
std::vector<Segment> chosen_segments(const ManifestCore& core, const BytesRange& range) {
  if (core.segments.empty()) return {Segment{Bytes(), core.shared_tree()}};
  const auto selected = core.select_segments(range);
  return {selected.begin(), selected.end()};
}

}  // namespace

std::uint64_t blocks_to_fetch(std::uint64_t bytes, std::size_t block_size) {
  return bytes / block_size + (bytes % block_size != 0 ? 1 : 0);
}

std::size_t build_parallelism(std::span<const LsmTreeState* const> trees) {
  std::size_t tables = 0;
  for (const LsmTreeState* tree : trees) tables += tree->total_ssts();
  return std::clamp<std::size_t>(tables, 1, 4);
}

// ---- MultiGetState ------------------------------------------------------------------

MultiGetState::MultiGetState(std::vector<Bytes> distinct_keys)
    : keys(std::move(distinct_keys)),
      done(keys.size(), false),
      results(keys.size()),
      merge_pending(keys.size(), false) {}

bool MultiGetState::all_done() const {
  const std::size_t n = std::min(done.size(), merge_pending.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!done[i] && !merge_pending[i]) return false;
  }
  return true;
}

// ---- Reader -------------------------------------------------------------------------------

Reader::Reader(std::shared_ptr<const TableStore> table_store, std::shared_ptr<const DbStats> db_stats,
               std::shared_ptr<const MonotonicClock> clock, std::shared_ptr<const Oracle> oracle,
               SharedMergeOperator merge_operator, std::shared_ptr<quarn::runtime::ThreadPool> pool)
    : table_store_(std::move(table_store)),
      db_stats_(std::move(db_stats)),
      clock_(std::move(clock)),
      oracle_(std::move(oracle)),
      pool_(std::move(pool)) {
  if (merge_operator) {
    merge_operator_ = instrument_merge_operator(std::move(merge_operator), db_stats_->merge_operator_operands_read);
  }
}

std::optional<std::uint64_t> Reader::prepare_max_seq(std::optional<std::uint64_t> max_seq,
                                                     ReadVisibility visibility, bool include_uncommitted) const {
  if (visibility == ReadVisibility::Committed) {
    return include_uncommitted ? max_seq : min_of(max_seq, oracle_->last_committed_seq());
  }
  std::optional<std::uint64_t> bound = min_of(max_seq, oracle_->last_remote_persisted_seq());
  return include_uncommitted ? bound : min_of(bound, oracle_->last_committed_seq());
}

std::expected<IteratorSources, VorelDBError> Reader::build_iterator_sources(
    std::optional<std::uint64_t> max_seq, std::optional<WriteBatchIterator> write_batch_iter,
    const BytesRange& range, const DbStateReader& db_state, const SstIteratorOptions& sst_iter_options,
    std::shared_ptr<const DbStats> point_stats) const {
  IteratorSources sources;
  sources.write_batch_iter = std::move(write_batch_iter);
  sources.mem_iters.push_back(std::make_unique<MemTableIterator>(db_state.memtable()->range(range, sst_iter_options.order)));
  for (const auto& imm : db_state.imm_memtable()) {
    sources.mem_iters.push_back(std::make_unique<MemTableIterator>(imm->table()->range(range, sst_iter_options.order)));
  }

  const std::vector<Segment> segments = chosen_segments(db_state.core(), range);
  std::vector<const LsmTreeState*> trees;
  for (const Segment& segment : segments) trees.push_back(segment.tree.get());

  SegmentScanContext context{range, sst_iter_options, table_store_, db_stats_, build_parallelism(trees),
                             std::move(point_stats)};
  sources.table_iter = QUARN_TRY(build_segment_iter(segments, std::move(context), max_seq));
  return sources;
}

std::expected<std::optional<KeyValue>, VorelDBError> Reader::get_key_value_with_options(
    ByteView key, const ReadOptions& options, const DbStateReader& db_state,
    std::optional<WriteBatchIterator> write_batch_iter, std::optional<std::uint64_t> max_seq) const {
  bump(db_stats_->get_requests);
  const std::optional<std::uint64_t> bound = prepare_max_seq(max_seq, options.visibility, options.include_uncommitted);
  const std::vector<std::uint8_t> point(key.begin(), key.end());
  const BytesRange range{BytesRange::Bound::included(point), BytesRange::Bound::included(point)};

  SstIteratorOptions sst_options;
  sst_options.max_fetch_tasks = 1;
  sst_options.blocks_to_fetch = 1;
  sst_options.filter_context = options.filter_context;
  sst_options.cache_blocks = options.cache_blocks;
  sst_options.cache_metadata = true;
  sst_options.eager_spawn = true;
  sst_options.order = IterationOrder::Ascending;
  sst_options.pool = pool_;

  IteratorSources sources =
      QUARN_TRY(build_iterator_sources(bound, std::move(write_batch_iter), range, db_state, sst_options, db_stats_));
  DbIterator iter = QUARN_TRY(DbIterator::create(range, std::move(sources.write_batch_iter),
                                                 std::move(sources.mem_iters), std::move(sources.table_iter), bound,
                                                 merge_operator_, IterationOrder::Ascending));
  auto row = QUARN_TRY(iter.next_entry());
  if (!row) return std::nullopt;
  if (row->value.kind() == ValueDeletable::Kind::Tombstone) {
    return std::unexpected(VorelDBError(VorelDBError::Code::UnexpectedTombstone));
  }
  return KeyValue::from(std::move(*row));
}

std::expected<DbIterator, VorelDBError> Reader::scan_with_options(BytesRange range, const ScanOptions& options,
                                                                  const DbStateReader& db_state,
                                                                  std::optional<WriteBatchIterator> write_batch_iter,
                                                                  std::optional<std::uint64_t> max_seq,
                                                                  std::optional<Bytes> prefix) const {
  bump(db_stats_->scan_requests);
  const std::optional<std::uint64_t> bound = prepare_max_seq(max_seq, options.visibility, options.include_uncommitted);

  SstIteratorOptions sst_options;
  sst_options.prefix = std::move(prefix);
  sst_options.max_fetch_tasks = options.max_fetch_tasks;
  sst_options.blocks_to_fetch = blocks_to_fetch(options.bytes_to_fetch, table_store_->format().block_size());
  sst_options.filter_context = options.filter_context;
  sst_options.cache_blocks = options.cache_blocks;
  sst_options.cache_metadata = true;
  sst_options.eager_spawn = true;
  sst_options.order = options.order;
  sst_options.pool = pool_;

  IteratorSources sources =
      QUARN_TRY(build_iterator_sources(bound, std::move(write_batch_iter), range, db_state, sst_options, nullptr));
  return DbIterator::create(range, std::move(sources.write_batch_iter), std::move(sources.mem_iters),
                            std::move(sources.table_iter), bound, merge_operator_, options.order);
}

// ---- Batched point reads -----------------------------------------------------------------

std::expected<std::vector<std::optional<KeyValue>>, VorelDBError> Reader::multi_get_key_value_with_options(
    std::optional<std::uint64_t> max_seq, std::span<const Bytes> keys, const ReadOptions& options,
    const DbStateReader& db_state) const {
  if (keys.empty()) return std::vector<std::optional<KeyValue>>{};
  bump(db_stats_->get_requests);

  // Distinct keys in order of first appearance; each request position
  // points at its key's slot.
  std::unordered_map<Bytes, std::size_t, BytesHash> slot_of;
  std::vector<Bytes> distinct;
  std::vector<std::size_t> slots;
  slots.reserve(keys.size());
  for (const Bytes& key : keys) {
    auto [it, inserted] = slot_of.try_emplace(key, distinct.size());
    if (inserted) distinct.push_back(key);
    slots.push_back(it->second);
  }

  MultiGetState state(std::move(distinct));
  state.max_seq = prepare_max_seq(max_seq, options.visibility, options.include_uncommitted);
  state.has_merge_operator = merge_operator_ != nullptr;

  QUARN_TRY(resolve_rows_from_memtable_for_keys(*db_state.memtable(), state));
  for (const auto& imm : db_state.imm_memtable()) {
    if (state.all_done()) break;
    QUARN_TRY(resolve_rows_from_memtable_for_keys(*imm->table(), state));
  }
  if (!state.all_done()) QUARN_TRY(resolve_rows_from_segments_for_keys(db_state.core(), options, state));

  // Keys whose newest visible row is a merge operand take the full point
  // read, under the batch's own bound so the whole batch reads one snapshot.
  for (std::size_t i = 0; i < state.keys.size(); ++i) {
    if (!state.merge_pending[i]) continue;
    ReadOptions fallback = options;
    fallback.include_uncommitted = true;
    fallback.visibility = ReadVisibility::Committed;
    auto answer = get_key_value_with_options(state.keys[i], fallback, db_state, std::nullopt, state.max_seq);
    if (!answer) return std::unexpected(std::move(answer).error());
    state.results[i] = std::move(*answer);
    state.done[i] = true;
  }

  std::vector<std::optional<KeyValue>> out;
  out.reserve(slots.size());
  for (std::size_t slot : slots) out.push_back(state.done[slot] ? state.results[slot] : std::nullopt);
  return out;
}

VoidResult Reader::apply_source_row_result(std::size_t index, RowEntry row, MultiGetState& state) {
  switch (row.value.kind()) {
    case ValueDeletable::Kind::Value:
      state.done[index] = true;
      state.results[index] = KeyValue::from(std::move(row));
      return {};
    case ValueDeletable::Kind::Tombstone:
      state.done[index] = true;
      state.results[index].reset();
      return {};
    case ValueDeletable::Kind::Merge:
      if (!state.has_merge_operator) return std::unexpected(VorelDBError(VorelDBError::Code::MergeOperatorMissing));
      state.merge_pending[index] = true;
      return {};
  }
  return {};
}

VoidResult Reader::resolve_rows_from_memtable_for_keys(const KVTable& memtable, MultiGetState& state) const {
  if (memtable.is_empty()) return {};
  for (std::size_t i = 0; i < state.keys.size(); ++i) {
    if (state.done[i] || state.merge_pending[i]) continue;
    const std::vector<std::uint8_t> point = state.keys[i].to_vector();
    MemTableIterator it =
        memtable.range_ascending(BytesRange{BytesRange::Bound::included(point), BytesRange::Bound::included(point)});
    while (true) {
      auto row = QUARN_TRY(it.next());
      if (!row) break;
      if (state.max_seq && row->seq > *state.max_seq) continue;
      QUARN_TRY(apply_source_row_result(i, std::move(*row), state));
      break;
    }
  }
  return {};
}

VoidResult Reader::resolve_rows_from_segments_for_keys(const ManifestCore& core, const ReadOptions& options,
                                                       MultiGetState& state) const {
  const auto open = [&](std::size_t i) { return !state.done[i] && !state.merge_pending[i]; };
  if (core.segments.empty()) {
    // No segments at all: every key reads the root tree.
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < state.keys.size(); ++i) {
      if (open(i)) pending.push_back(i);
    }
    return resolve_rows_from_lsm_tree_for_keys(core.tree(), std::move(pending), options, state);
  }
  // By position in the prefix-sorted segment list, so in prefix order.
  std::map<std::size_t, std::vector<std::size_t>> by_segment;
  for (std::size_t i = 0; i < state.keys.size(); ++i) {
    if (!open(i)) continue;
    const std::vector<std::uint8_t> point = state.keys[i].to_vector();
    const auto selected =
        core.select_segments(BytesRange{BytesRange::Bound::included(point), BytesRange::Bound::included(point)});
    if (selected.empty()) continue;  // no segment holds the key
    by_segment[static_cast<std::size_t>(selected.data() - core.segments.data())].push_back(i);
  }
  for (auto& [segment, pending] : by_segment) {
    QUARN_TRY(resolve_rows_from_lsm_tree_for_keys(*core.segments[segment].tree, std::move(pending), options, state));
  }
  return {};
}

VoidResult Reader::resolve_rows_from_lsm_tree_for_keys(const LsmTreeState& tree, std::vector<std::size_t> pending,
                                                       const ReadOptions& options, MultiGetState& state) const {
  const auto settle = [&] {
    std::erase_if(pending, [&](std::size_t i) { return state.done[i] || state.merge_pending[i]; });
    return pending.empty();
  };
  for (const SsTableView& view : tree.l0) {
    if (settle()) return {};
    QUARN_TRY(resolve_rows_from_sst_for_keys(view, pending, options, state));
  }
  for (const SortedRun& run : tree.compacted) {
    if (settle()) return {};
    QUARN_TRY(resolve_rows_from_sorted_run_for_keys(run, pending, options, state));
  }
  return {};
}

// Tables are consulted in run order: when a key's versions straddle two
// tables, the lower one holds the newer versions and must answer first.
VoidResult Reader::resolve_rows_from_sorted_run_for_keys(const SortedRun& run, std::span<const std::size_t> pending,
                                                         const ReadOptions& options, MultiGetState& state) const {
  std::map<std::size_t, std::vector<std::size_t>> by_table;
  for (std::size_t i : pending) {
    if (state.done[i] || state.merge_pending[i]) continue;
    const auto covering = run.tables_covering_point_key(state.keys[i]);
    if (covering.empty()) continue;
    const auto first = static_cast<std::size_t>(covering.data() - run.sst_views.data());
    for (std::size_t t = 0; t < covering.size(); ++t) by_table[first + t].push_back(i);
  }
  for (const auto& [table, keys] : by_table) {
    QUARN_TRY(resolve_rows_from_sst_for_keys(run.sst_views[table], keys, options, state));
  }
  return {};
}

VoidResult Reader::resolve_rows_from_sst_for_keys(const SsTableView& view, std::span<const std::size_t> key_indices,
                                                  const ReadOptions& options, MultiGetState& state) const {
  const SharedNamedFilters filters = QUARN_TRY(table_store_->read_filters(view.sst, true));
  const bool has_filters = filters && !filters->empty();
  const SstFilterStats::Counters* counters =
      db_stats_ && db_stats_->sst_filter_stats ? &db_stats_->sst_filter_stats->point : nullptr;

  // Screening: the view's range, then every filter.
  std::vector<std::size_t> candidates;
  candidates.reserve(key_indices.size());
  for (std::size_t k : key_indices) {
    if (state.done[k] || state.merge_pending[k]) continue;
    const std::vector<std::uint8_t> point = state.keys[k].to_vector();
    if (!calculate_view_range(view, BytesRange{BytesRange::Bound::included(point), BytesRange::Bound::included(point)})) {
      continue;
    }
    if (!has_filters) {
      candidates.push_back(k);
      continue;
    }
    const FilterQuery query = FilterQuery::key(state.keys[k]).with_context(options.filter_context);
    const bool might_match =
        std::all_of(filters->begin(), filters->end(), [&](const NamedFilter& f) { return f.filter->might_match(query); });
    if (counters) bump(might_match ? counters->positive : counters->negative);
    if (might_match) candidates.push_back(k);
  }
  if (candidates.empty()) return {};

  // Each key goes to every block that can hold one of its versions: from the
  // last block starting below it to the last block starting at or below it.
  const SharedSsTableIndex index = QUARN_TRY(table_store_->read_index(view.sst, true));
  const auto search = partition_search(*index);
  std::map<std::size_t, std::vector<std::size_t>> blocks_to_keys;
  for (std::size_t k : candidates) {
    const ByteView key = state.keys[k];
    const std::size_t first = search.first_partition_including_or_after_key(key);
    const auto last = search.last_partition_including_key(key);
    const std::size_t count = last ? *last + 1 : 0;
    for (std::size_t b = first; b < count; ++b) blocks_to_keys[b].push_back(k);
  }
  if (blocks_to_keys.empty()) return {};

  std::unordered_set<std::size_t> found;
  auto it = blocks_to_keys.begin();
  while (it != blocks_to_keys.end()) {
    // One read per run of consecutive block numbers.
    const std::size_t start = it->first;
    std::size_t end = start + 1;
    auto run_end = std::next(it);
    while (run_end != blocks_to_keys.end() && run_end->first == end) {
      ++end;
      ++run_end;
    }
    auto blocks = QUARN_TRY(table_store_->read_blocks_using_index(view.sst, index, start, end, options.cache_blocks));
    for (std::size_t p = 0; p < blocks.size(); ++p) {
      const auto entry = blocks_to_keys.find(start + p);
      if (entry == blocks_to_keys.end()) continue;
      QUARN_TRY(resolve_rows_from_block_for_keys(std::move(blocks[p]), view.sst.format_version, entry->second, state,
                                                 found));
    }
    it = run_end;
  }

  if (has_filters && counters) {
    const auto missed = static_cast<std::uint64_t>(
        std::count_if(candidates.begin(), candidates.end(), [&](std::size_t k) { return !found.contains(k); }));
    bump(counters->false_positive, missed);
  }
  return {};
}

VoidResult Reader::resolve_rows_from_block_for_keys(std::shared_ptr<const Block> block, std::uint16_t format_version,
                                                    std::span<const std::size_t> key_indices, MultiGetState& state,
                                                    std::unordered_set<std::size_t>& found) const {
  std::unordered_map<Bytes, std::size_t, BytesHash> key_map;
  for (std::size_t k : key_indices) key_map.emplace(state.keys[k], k);
  auto it = QUARN_TRY(DataBlockIterator::make(std::move(block), format_version, IterationOrder::Ascending));
  QUARN_TRY(it.init());
  while (true) {
    auto row = QUARN_TRY(it.next());
    if (!row) return {};
    const auto entry = key_map.find(row->key);
    if (entry == key_map.end()) continue;
    const std::size_t k = entry->second;
    if (found.contains(k)) continue;
    if (state.max_seq && row->seq > *state.max_seq) continue;
    found.insert(k);
    QUARN_TRY(apply_source_row_result(k, std::move(*row), state));
  }
}

}  // namespace voreldb
