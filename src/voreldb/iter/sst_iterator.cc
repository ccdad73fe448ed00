#include "voreldb/iter/sst_iterator.h"

#include <algorithm>

#include "base/program_fault.h"
#include "voreldb/sst/partitioned_keyspace.h"

namespace voreldb {

using quarn::base::Bytes;
using quarn::base::ByteView;
using quarn::base::compare_bytes;
using Bound = BytesRange::Bound;
using Kind = Bound::Kind;

namespace {

using BlockQueue = std::deque<std::shared_ptr<const Block>>;
using FetchResult = std::expected<BlockQueue, VorelDBError>;

ByteView key_of(const Bound& bound) { return {bound.key.data(), bound.key.size()}; }

KeyBound key_bound(const Bound& bound) {
  switch (bound.kind) {
    case Kind::Included: return KeyBound::included(key_of(bound));
    case Kind::Excluded: return KeyBound::excluded(key_of(bound));
    case Kind::Unbounded: break;
  }
  return KeyBound::unbounded();
}

void check_options(const SstIteratorOptions& options) {
  // The read handles refuse zero limits before they reach a table iterator.
  quarn::base::check_invariant(options.max_fetch_tasks >= 1, "max_fetch_tasks must be at least 1");
  quarn::base::check_invariant(options.blocks_to_fetch >= 1, "blocks_to_fetch must be at least 1");
}

void bump(const std::shared_ptr<CounterFn>& counter) {
  if (counter) counter->increment(1);
}

}  // namespace

// One queued run of blocks: in flight on the pool, or finished with the
// blocks not yet consumed, or failed.
struct InternalSstIterator::FetchTask {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<quarn::runtime::Future<FetchResult>> in_flight;
  std::optional<FetchResult> result;  // taken from the job, or read inline
  bool finished = false;
  BlockQueue blocks;
  std::optional<VorelDBError> failed;
};

// ---- Filter statistics ------------------------------------------------------------

std::shared_ptr<const SstFilterStats> SstFilterStats::register_with(const MetricsRecorderHelper& helper) {
  auto counters = [&](const char* kind) {
    auto one = [&](std::string_view name) { return helper.counter(name).labels({{"kind", kind}}).register_metric(); };
    return Counters{one("voreldb.db.sst_filter_positive_count"), one("voreldb.db.sst_filter_negative_count"),
                    one("voreldb.db.sst_filter_false_positive_count")};
  };
  auto stats = std::make_shared<SstFilterStats>();
  stats->point = counters("point");
  stats->prefix = counters("prefix");
  return stats;
}

// ---- Construction ---------------------------------------------------------------

InternalSstIterator::InternalSstIterator(SstView view, std::shared_ptr<const TableStore> table_store,
                                         SstIteratorOptions options)
    : view_(std::move(view)), options_(std::move(options)), table_store_(std::move(table_store)) {
  check_options(options_);
  if (options_.order == IterationOrder::Descending) descending_buffer_.emplace();
}

InternalSstIterator::InternalSstIterator(InternalSstIterator&&) noexcept = default;
InternalSstIterator& InternalSstIterator::operator=(InternalSstIterator&&) noexcept = default;
// Running fetch jobs own what they use; dropping their futures abandons them.
InternalSstIterator::~InternalSstIterator() = default;

std::optional<InternalSstIterator> InternalSstIterator::new_borrowed(const BytesRange& range, const SsTableView& view,
                                                                     std::shared_ptr<const TableStore> table_store,
                                                                     SstIteratorOptions options) {
  auto visible = calculate_view_range(view, range);
  if (!visible) return std::nullopt;
  return InternalSstIterator(SstView{nullptr, &view, std::move(*visible)}, std::move(table_store),
                             std::move(options));
}

std::optional<InternalSstIterator> InternalSstIterator::new_owned(const BytesRange& range, SsTableView view,
                                                                  std::shared_ptr<const TableStore> table_store,
                                                                  SstIteratorOptions options) {
  auto owned = std::make_shared<const SsTableView>(std::move(view));
  auto visible = calculate_view_range(*owned, range);
  if (!visible) return std::nullopt;
  const SsTableView* table = owned.get();
  return InternalSstIterator(SstView{std::move(owned), table, std::move(*visible)}, std::move(table_store),
                             std::move(options));
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> InternalSstIterator::queued_runs() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& task : fetch_tasks_) out.emplace_back(task.start, task.end);
  return out;
}

// ---- Range tests -----------------------------------------------------------------

bool InternalSstIterator::below_start(ByteView key) const {
  const Bound& start = view_.visible_range.start;
  if (start.kind == Kind::Unbounded) return false;
  const auto order = compare_bytes(key, key_of(start));
  return start.kind == Kind::Included ? order < 0 : order <= 0;
}

bool InternalSstIterator::beyond_end(ByteView key) const {
  const Bound& end = view_.visible_range.end;
  if (end.kind == Kind::Unbounded) return false;
  const auto order = compare_bytes(key, key_of(end));
  return end.kind == Kind::Included ? order > 0 : order >= 0;
}

// ---- Prefetch -------------------------------------------------------------------

void InternalSstIterator::spawn_fetches() {
  if (!index_) return;
  const bool ascending = options_.order == IterationOrder::Ascending;
  while (fetch_tasks_.size() < options_.max_fetch_tasks) {
    FetchTask task;
    if (ascending) {
      if (next_block_to_fetch_ < first_block_ || next_block_to_fetch_ >= end_block_) break;
      const std::uint64_t n = std::min(end_block_ - next_block_to_fetch_, options_.blocks_to_fetch);
      task.start = next_block_to_fetch_;
      task.end = next_block_to_fetch_ + n;
      next_block_to_fetch_ += n;
    } else {
      if (next_block_to_fetch_ <= first_block_) break;
      const std::uint64_t n = std::min(next_block_to_fetch_ - first_block_, options_.blocks_to_fetch);
      task.start = next_block_to_fetch_ - n;
      task.end = next_block_to_fetch_;
      next_block_to_fetch_ -= n;
    }
    auto job = [store = table_store_, handle = view_.table->sst, index = index_, start = task.start, end = task.end,
                cache = options_.cache_blocks]() -> FetchResult {
      return store->read_blocks_using_index(handle, index, start, end, cache);
    };
    if (options_.pool) {
      task.in_flight = options_.pool->submit(std::move(job));
    } else {
      task.result = job();
    }
    fetch_tasks_.push_back(std::move(task));
  }
}

void InternalSstIterator::stop() {
  if (index_) {
    next_block_to_fetch_ = options_.order == IterationOrder::Descending ? 0 : index_->partitions();
  }
  initialized_ = true;
  current_iter_.reset();
}

std::expected<std::optional<DataBlockIterator>, VorelDBError> InternalSstIterator::next_iter(bool spawn) {
  if (!index_) return std::nullopt;
  const std::uint16_t version = view_.table->sst.format_version;
  if (spawn) spawn_fetches();
  while (!fetch_tasks_.empty()) {
    FetchTask& task = fetch_tasks_.front();
    // A spent task stays at the front: its error is the iterator's.
    if (task.failed) return std::unexpected(*task.failed);
    if (!task.finished) {
      if (task.in_flight) {
        auto joined = task.in_flight->get();
        task.in_flight.reset();
        if (!joined) quarn::base::program_fault("join task failed");
        task.result = std::move(*joined);
      }
      FetchResult result = std::move(*task.result);
      task.result.reset();
      if (!result) {
        task.failed = result.error();
        return std::unexpected(std::move(result).error());
      }
      task.blocks = std::move(*result);
      task.finished = true;
      if (spawn) spawn_fetches();
      continue;
    }
    if (!task.blocks.empty()) {
      std::shared_ptr<const Block> block;
      if (options_.order == IterationOrder::Descending) {
        block = std::move(task.blocks.back());
        task.blocks.pop_back();
      } else {
        block = std::move(task.blocks.front());
        task.blocks.pop_front();
      }
      auto it = QUARN_TRY(DataBlockIterator::make(std::move(block), version, options_.order));
      return std::optional<DataBlockIterator>(std::move(it));
    }
    fetch_tasks_.erase(fetch_tasks_.begin());
    if (spawn) spawn_fetches();
  }
  return std::nullopt;
}

VoidResult InternalSstIterator::advance_block() {
  if (!index_) {
    SharedSsTableIndex index = QUARN_TRY(table_store_->read_index(view_.table->sst, options_.cache_metadata));
    const auto [first, end] = partition_search(*index).partitions_covering_range(
        key_bound(view_.visible_range.start), key_bound(view_.visible_range.end));
    first_block_ = first;
    end_block_ = std::max(first, end);
    next_block_to_fetch_ = options_.order == IterationOrder::Descending ? end_block_ : first_block_;
    index_ = std::move(index);
    if (options_.eager_spawn) spawn_fetches();
  }
  if (initialized_ && !current_iter_) return {};
  auto it = QUARN_TRY(next_iter(true));
  if (!it) {
    initialized_ = true;
    current_iter_.reset();
    return {};
  }
  if (!initialized_) {
    // The first block: start at the edge of the visible range.
    const Bound& start = view_.visible_range.start;
    const Bound& end = view_.visible_range.end;
    if (options_.order == IterationOrder::Descending && end.kind != Kind::Unbounded) {
      QUARN_TRY(it->seek(key_of(end)));
    } else if (options_.order == IterationOrder::Ascending && start.kind != Kind::Unbounded) {
      QUARN_TRY(it->seek(key_of(start)));
    }
  }
  current_iter_ = std::move(it);
  initialized_ = true;
  return {};
}

// ---- Reading ---------------------------------------------------------------------

VoidResult InternalSstIterator::init() {
  if (initialized_) return {};
  return advance_block();
}

RowResult InternalSstIterator::next() {
  if (!initialized_) return std::unexpected(VorelDBError(VorelDBError::Code::IteratorNotInitialized));
  if (options_.order == IterationOrder::Descending) {
    quarn::base::check_invariant(descending_buffer_.has_value(), "descending_buffer must exist in descending mode");
    if (descending_buffer_->empty()) QUARN_TRY(fill_descending_buffer());
    if (descending_buffer_->empty()) return std::nullopt;
    RowEntry row = std::move(descending_buffer_->front());
    descending_buffer_->pop_front();
    return row;
  }
  while (current_iter_) {
    auto row = QUARN_TRY(current_iter_->next());
    if (!row) {
      QUARN_TRY(advance_block());
      continue;
    }
    if (view_.contains(row->key)) return row;
    // Rows below the start are skipped one by one; a row past the end ends
    // the table.
    if (beyond_end(row->key)) stop();
  }
  return std::nullopt;
}

VoidResult InternalSstIterator::fill_descending_buffer() {
  quarn::base::check_invariant(descending_buffer_.has_value(), "descending_buffer must exist in descending mode");
  std::vector<RowEntry> group;
  std::optional<Bytes> group_key;
  if (held_row_) {
    group_key = held_row_->key;
    group.push_back(std::move(*held_row_));
    held_row_.reset();
  }
  while (current_iter_) {
    auto row = QUARN_TRY(current_iter_->next());
    if (!row) {
      QUARN_TRY(advance_block());
      continue;
    }
    if (view_.contains(row->key)) {
      if (!group_key) {
        group_key = row->key;
      } else if (row->key != *group_key) {
        held_row_ = std::move(*row);
        break;
      }
      group.push_back(std::move(*row));
      continue;
    }
    if (below_start(row->key)) {
      stop();
      break;
    }
    // Above the end, only near the top of the range: skip it.
  }
  // A descending block hands a key's rows oldest first.
  for (auto it = group.rbegin(); it != group.rend(); ++it) descending_buffer_->push_back(std::move(*it));
  return {};
}

VoidResult InternalSstIterator::seek(ByteView key) {
  if (!initialized_) return std::unexpected(VorelDBError(VorelDBError::Code::IteratorNotInitialized));
  const bool ascending = options_.order == IterationOrder::Ascending;
  if (!view_.contains(key)) {
    if (below_start(key)) {
      return std::unexpected(VorelDBError(error_data::SeekKeyOutOfKeyRange{
          std::vector<std::uint8_t>(key.begin(), key.end()), view_.visible_range.start, view_.visible_range.end}));
    }
    if (ascending) {
      stop();
      return {};
    }
  }
  // After a descending seek only rows of the new position come out.
  if (!ascending) {
    descending_buffer_->clear();
    held_row_.reset();
  }
  if (!current_iter_) return {};
  QUARN_TRY(current_iter_->seek(key));
  if (!current_iter_->exhausted()) return {};

  quarn::base::check_invariant(index_ != nullptr, "metadata must be initialized");
  const auto search = partition_search(*index_);
  const std::uint64_t target = ascending ? search.first_partition_including_key(key).value_or(0)
                                        : search.last_partition_including_key(key).value_or(first_block_);
  const bool scheduled = ascending ? target < next_block_to_fetch_ : target >= next_block_to_fetch_;
  if (scheduled) {
    while (true) {
      auto it = QUARN_TRY(next_iter(false));
      if (!it) break;
      QUARN_TRY(it->seek(key));
      if (it->exhausted()) continue;
      current_iter_ = std::move(it);
      initialized_ = true;
      return {};
    }
  }
  // Restart the prefetch at the target; abandoned runs finish on their own.
  fetch_tasks_.clear();
  next_block_to_fetch_ = ascending ? target : target + 1;
  auto it = QUARN_TRY(next_iter(true));
  initialized_ = true;
  if (!it) {
    current_iter_.reset();
    return {};
  }
  QUARN_TRY(it->seek(key));
  current_iter_ = std::move(it);
  return {};
}

// ---- Filter stage ------------------------------------------------------------------

const SstFilterStats::Counters* FilterEvaluator::counters() const {
  if (!stats) return nullptr;
  return query.target == FilterQuery::Target::Key ? &stats->point : &stats->prefix;
}

VoidResult SstFilteredIterator::init() {
  if (evaluator_.initialized) return {};
  SharedNamedFilters filters =
      QUARN_TRY(inner_.table_store()->read_filters(inner_.view().table->sst, inner_.options().cache_metadata));
  if (evaluator_.decision == FilterEvaluator::Decision::NotEvaluated) {
    const auto* counters = evaluator_.counters();
    if (!filters || filters->empty()) {
      evaluator_.decision = FilterEvaluator::Decision::NoFilters;
    } else {
      evaluator_.decision = FilterEvaluator::Decision::MightMatch;
      for (const auto& named : *filters) {
        if (!named.filter->might_match(evaluator_.query)) {
          evaluator_.decision = FilterEvaluator::Decision::Rejected;
          break;
        }
      }
      if (counters) {
        bump(evaluator_.decision == FilterEvaluator::Decision::Rejected ? counters->negative : counters->positive);
      }
    }
  }
  if (evaluator_.decision == FilterEvaluator::Decision::Rejected) return {};
  QUARN_TRY(inner_.init());
  evaluator_.initialized = true;
  return {};
}

RowResult SstFilteredIterator::next() {
  if (evaluator_.decision == FilterEvaluator::Decision::Rejected) return std::nullopt;
  auto row = QUARN_TRY(inner_.next());
  if (row) {
    const Bytes& wanted = evaluator_.query.bytes;
    const bool hit = evaluator_.query.target == FilterQuery::Target::Key
                         ? row->key == wanted
                         : row->key.size() >= wanted.size() &&
                               std::equal(wanted.begin(), wanted.end(), row->key.begin());
    if (hit) evaluator_.matched = true;
    return row;
  }
  if (evaluator_.decision == FilterEvaluator::Decision::MightMatch && !evaluator_.matched &&
      !evaluator_.false_positive_recorded) {
    if (const auto* counters = evaluator_.counters()) bump(counters->false_positive);
    evaluator_.false_positive_recorded = true;
  }
  return std::nullopt;
}

VoidResult SstFilteredIterator::seek(ByteView key) {
  if (evaluator_.decision == FilterEvaluator::Decision::Rejected) return {};
  return inner_.seek(key);
}

// ---- SstIterator ---------------------------------------------------------------------

SstIterator SstIterator::from_internal(InternalSstIterator internal, std::shared_ptr<const SstFilterStats> stats) {
  const BytesRange& range = internal.view().visible_range;
  std::optional<FilterQuery> query;
  if (range.start.kind == Kind::Included && range.end.kind == Kind::Included && range.start.key == range.end.key) {
    query = FilterQuery::key(Bytes::copy_from(key_of(range.start)));
  } else if (internal.options().prefix) {
    query = FilterQuery::prefix(*internal.options().prefix);
  }
  if (!query) return SstIterator(std::make_unique<InternalSstIterator>(std::move(internal)));
  query->context = internal.options().filter_context;
  FilterEvaluator evaluator{std::move(*query), std::move(stats)};
  return SstIterator(std::make_unique<SstFilteredIterator>(std::move(internal), std::move(evaluator)));
}

SstIterator SstIterator::new_with_stats(SstView view, std::shared_ptr<const TableStore> table_store,
                                        SstIteratorOptions options, std::shared_ptr<const SstFilterStats> stats) {
  return from_internal(InternalSstIterator(std::move(view), std::move(table_store), std::move(options)),
                       std::move(stats));
}

std::optional<SstIterator> SstIterator::new_owned_with_stats(const BytesRange& range, SsTableView view,
                                                             std::shared_ptr<const TableStore> table_store,
                                                             SstIteratorOptions options,
                                                             std::shared_ptr<const SstFilterStats> stats) {
  auto internal = InternalSstIterator::new_owned(range, std::move(view), std::move(table_store), std::move(options));
  if (!internal) return std::nullopt;
  return from_internal(std::move(*internal), std::move(stats));
}

std::expected<std::optional<SstIterator>, VorelDBError> SstIterator::new_owned_initialized_with_stats(
    const BytesRange& range, SsTableView view, std::shared_ptr<const TableStore> table_store,
    SstIteratorOptions options, std::shared_ptr<const SstFilterStats> stats) {
  auto it = new_owned_with_stats(range, std::move(view), std::move(table_store), std::move(options), std::move(stats));
  if (!it) return std::nullopt;
  QUARN_TRY(it->init());
  return it;
}

std::expected<std::optional<SstIterator>, VorelDBError> SstIterator::new_owned_initialized(
    const BytesRange& range, SsTableView view, std::shared_ptr<const TableStore> table_store,
    SstIteratorOptions options) {
  return new_owned_initialized_with_stats(range, std::move(view), std::move(table_store), std::move(options), nullptr);
}

std::expected<std::optional<SstIterator>, VorelDBError> SstIterator::new_borrowed_initialized(
    const BytesRange& range, const SsTableView& view, std::shared_ptr<const TableStore> table_store,
    SstIteratorOptions options) {
  auto internal = InternalSstIterator::new_borrowed(range, view, std::move(table_store), std::move(options));
  if (!internal) return std::nullopt;
  auto it = from_internal(std::move(*internal), nullptr);
  QUARN_TRY(it.init());
  return std::optional<SstIterator>(std::move(it));
}

}  // namespace voreldb
