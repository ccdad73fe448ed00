#include "voreldb/db/wal_replay.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/logging.h"
#include "voreldb/objstore/store_error.h"
#include "voreldb/tablestore/sst_view.h"

namespace voreldb {
namespace {

constexpr std::string_view kWalReplayLogTarget = "voreldb::wal_replay";

WalReplayIterator::WalIdAndIter empty_table(std::uint64_t wal_id) {
  return {wal_id, std::make_unique<EmptyIterator>()};
}

}  // namespace

std::expected<WalReplayIterator, VorelDBError> WalReplayIterator::range(
    WalReplayOptions options, const ManifestCore& core, std::shared_ptr<const TableStore> table_store,
    std::shared_ptr<quarn::runtime::ThreadPool> pool, std::uint64_t start, std::uint64_t end) {
  if (options.sst_batch_size == 0) return std::unexpected(error_data::InvalidSSTBatchSize{0});
  WalReplayIterator it;
  it.skip_threshold_ = options.replay_after_seq.value_or(core.last_l0_seq);
  it.options_ = std::move(options);
  it.table_store_ = std::move(table_store);
  it.pool_ = std::move(pool);
  it.start_ = start;
  it.end_ = end;
  it.next_wal_id_ = start;
  it.last_tick_ = core.last_l0_clock_tick;
  it.last_seq_ = core.last_l0_seq;
  for (std::uint64_t i = 0; i < it.options_.sst_batch_size; ++i) {
    if (!it.maybe_load_next_iter()) break;
  }
  return it;
}

bool WalReplayIterator::maybe_load_next_iter() {
  if (next_wal_id_ < start_ || next_wal_id_ >= end_ || loads_.size() >= options_.sst_batch_size) return false;
  const std::uint64_t wal_id = next_wal_id_++;
  // The job holds its own shared handles, so it never touches the iterator.
  loads_.push_back(pool_->submit(
      [table_store = table_store_, wal_id, options = options_.sst_iter_options]() -> LoadResult {
        return load_iter(table_store, wal_id, options);
      }));
  return true;
}

WalReplayIterator::LoadResult WalReplayIterator::load_iter(const std::shared_ptr<const TableStore>& table_store,
                                                           std::uint64_t wal_id, const SstIteratorOptions& options) {
  const SsTableId id = SsTableId::wal(wal_id);
  auto handle = table_store->open_sst(id);
  if (!handle) {
    if (handle.error().code() != VorelDBError::Code::EmptySSTable) return std::unexpected(std::move(handle).error());
    // Only a zero-byte object is an empty log (a writer's fence); anything
    // else too short to be a table is damage that would lose its writes.
    const auto path = table_store->path(id);
    auto meta = table_store->store_for(id)->head(path);
    if (!meta) return std::unexpected(object_store_error(std::move(meta).error()));
    if (meta->size != 0) return std::unexpected(error_data::ChecksumMismatch{path.str()});
    return empty_table(wal_id);
  }
  auto iter = SstIterator::new_owned_initialized(BytesRange::unbounded(),
                                                 SsTableView::new_view(quarn::base::Ulid(), std::move(*handle)),
                                                 table_store, options);
  if (!iter) return std::unexpected(std::move(iter).error());
  // A table without rows replays as empty; later tables still follow.
  if (!*iter) return empty_table(wal_id);
  return WalIdAndIter{wal_id, std::make_unique<SstIterator>(std::move(**iter))};
}

std::string WalReplayIterator::task_name() const { return fmt::format("wal_replay[{}..{}]", start_, end_); }

std::expected<std::optional<ReplayedTable>, VorelDBError> WalReplayIterator::next() {
  if (exhausted_) return std::nullopt;
  auto table = KVTable::create();
  std::uint64_t last_wal_id = 0;
  while (true) {
    if (current_) {
      bool cut = false;
      while (true) {
        auto row = current_->iter->next();
        if (!row) return std::unexpected(std::move(row).error());
        if (!*row) break;
        RowEntry entry = std::move(**row);
        if (entry.seq <= skip_threshold_) continue;
        if (entry.create_ts) last_tick_ = std::max(last_tick_, *entry.create_ts);
        last_seq_ = std::max(last_seq_, entry.seq);
        table->put(std::move(entry));
      }
      last_wal_id = current_->wal_id;
      current_.reset();
      if (!table->is_empty()) {
        const KVTableMetadata meta = table->metadata();
        cut = table_store_->estimate_encoded_size_compacted(meta.entry_num, meta.entries_size_in_bytes) >=
              options_.min_memtable_bytes;
      }
      if (cut) break;
    }
    maybe_load_next_iter();
    if (loads_.empty()) {
      exhausted_ = true;
      break;
    }
    auto load = std::move(loads_.front());
    loads_.pop_front();
    auto outcome = load.get();
    if (!outcome) {
      const std::string name = task_name();
      if (outcome.error().kind == quarn::runtime::TaskError::Kind::Cancelled) {
        return std::unexpected(error_data::BackgroundTaskCancelled{name});
      }
      quarn::base::logger(kWalReplayLogTarget)
          .error("wal_replay task panicked unexpectedly. [task_name={}, panic={}]", name, outcome.error().message);
      return std::unexpected(error_data::BackgroundTaskPanic{name});
    }
    if (!*outcome) return std::unexpected(std::move(*outcome).error());
    current_ = std::move(**outcome);
  }
  if (last_wal_id == 0) return std::nullopt;
  return ReplayedTable{std::move(table), last_wal_id, last_seq_, last_tick_};
}

}  // namespace voreldb
