// The writer's reads: each checks that the database is open, takes a view
// of the writer's state (two shared handles copied under the state's read
// lock) and reads through the writer's read engine without a lock.
#include "base/try.h"
#include "voreldb/db/db_inner.h"

namespace voreldb {

namespace {

std::expected<DbIterator, Error> public_iterator(std::expected<DbIterator, VorelDBError> it) {
  if (!it) return std::unexpected(Error(it.error()));
  return std::move(*it);
}

}  // namespace

std::expected<std::optional<quarn::base::Bytes>, Error> Db::get_with_options(quarn::base::ByteView key,
                                                                             const ReadOptions& options) const {
  QUARN_TRY(check_closed());
  const DbStateView view = inner_->state->view();
  auto kv = inner_->reader->get_key_value_with_options(key, options, view, std::nullopt, std::nullopt);
  if (!kv) return std::unexpected(Error(kv.error()));
  if (!*kv) return std::nullopt;
  return std::move((*kv)->value);
}

std::expected<DbIterator, Error> Db::scan_with_options(const BytesRange& range, const ScanOptions& options) const {
  BytesRange checked = QUARN_TRY(check_scan_request(range.start, range.end, options));
  QUARN_TRY(check_closed());
  const DbStateView view = inner_->state->view();
  return public_iterator(
      inner_->reader->scan_with_options(std::move(checked), options, view, std::nullopt, std::nullopt, std::nullopt));
}

std::expected<DbIterator, Error> Db::scan_prefix_with_options(quarn::base::ByteView prefix, const Bound& start,
                                                              const Bound& end, const ScanOptions& options) const {
  // The range comes first: a bad sub-range is refused even when closed.
  BytesRange checked = QUARN_TRY(check_prefix_scan_request(prefix, start, end, options));
  QUARN_TRY(check_closed());
  const DbStateView view = inner_->state->view();
  return public_iterator(inner_->reader->scan_with_options(std::move(checked), options, view, std::nullopt,
                                                           std::nullopt, quarn::base::Bytes::copy_from(prefix)));
}

std::expected<std::vector<std::optional<quarn::base::Bytes>>, Error> Db::multi_get_with_options(
    std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const {
  QUARN_TRY(check_closed());
  const DbStateView view = inner_->state->view();
  auto answers = inner_->reader->multi_get_key_value_with_options(std::nullopt, keys, options, view);
  if (!answers) return std::unexpected(Error(answers.error()));
  std::vector<std::optional<quarn::base::Bytes>> values;
  values.reserve(answers->size());
  for (auto& kv : *answers) values.push_back(kv ? std::optional<quarn::base::Bytes>(std::move(kv->value)) : std::nullopt);
  return values;
}

}  // namespace voreldb
