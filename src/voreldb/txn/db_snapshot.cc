#include "voreldb/txn/db_snapshot.h"

#include "voreldb/reader/reader.h"
#include "voreldb/txn/pinned_reads.h"
#include "voreldb/txn/snapshot_manager.h"

namespace voreldb {

using quarn::base::Bytes;
using quarn::base::ByteView;

std::shared_ptr<const DbSnapshot> DbSnapshot::create(std::shared_ptr<DbInner> db_inner,
                                                     std::optional<std::uint64_t> seq) {
  const auto [id, pinned] = db_inner->snapshot_manager->new_snapshot(seq);
  return std::shared_ptr<const DbSnapshot>(new DbSnapshot(std::move(db_inner), id, pinned));
}

DbSnapshot::~DbSnapshot() { db_inner_->snapshot_manager->drop_snapshot(snapshot_id_); }

std::expected<std::optional<KeyValue>, Error> DbSnapshot::get_key_value_with_options(
    ByteView key, const ReadOptions& options) const {
  const DbStateView view = QUARN_TRY(open_state_view(*db_inner_));
  auto answer = db_inner_->reader->get_key_value_with_options(key, options, view, std::nullopt, seq_);
  if (!answer) return std::unexpected(Error(answer.error()));
  return std::move(*answer);
}

std::expected<std::vector<std::optional<KeyValue>>, Error> DbSnapshot::multi_get_key_value_with_options(
    std::span<const Bytes> keys, const ReadOptions& options) const {
  const DbStateView view = QUARN_TRY(open_state_view(*db_inner_));
  const std::vector<Bytes> owned(keys.begin(), keys.end());
  auto answers = db_inner_->reader->multi_get_key_value_with_options(seq_, owned, options, view);
  if (!answers) return std::unexpected(Error(answers.error()));
  return std::move(*answers);
}

std::expected<DbIterator, Error> DbSnapshot::scan_inner(BytesRange range, const ScanOptions& options,
                                                        std::optional<Bytes> prefix) const {
  const DbStateView view = QUARN_TRY(open_state_view(*db_inner_));
  auto iterator =
      db_inner_->reader->scan_with_options(std::move(range), options, view, std::nullopt, seq_, std::move(prefix));
  if (!iterator) return std::unexpected(Error(iterator.error()));
  return std::move(*iterator);
}

// ---- The writer's handle ----

std::expected<std::shared_ptr<const DbSnapshot>, Error> Db::snapshot() const {
  QUARN_TRY(check_closed());
  return DbSnapshot::create(inner_);
}

}  // namespace voreldb
