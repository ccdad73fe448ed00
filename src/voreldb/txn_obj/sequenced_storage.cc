#include "voreldb/txn_obj/sequenced_storage.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/program_fault.h"
#include "voreldb/objstore/store_error.h"
#include "voreldb/utils.h"

namespace voreldb {

namespace os = quarn::objstore;
using Kind = TransactionalObjectError::Kind;

namespace {

TransactionalObjectError store_error(os::Error error) {
  return TransactionalObjectError::object_store_error(std::make_shared<ObjectStoreErrorSource>(std::move(error)));
}

bool in_range(std::uint64_t id, IdBound from, IdBound to) {
  using K = IdBound::Kind;
  if (from.kind == K::Included && id < from.id) return false;
  if (from.kind == K::Excluded && id <= from.id) return false;
  if (to.kind == K::Included && id > to.id) return false;
  if (to.kind == K::Excluded && id >= to.id) return false;
  return true;
}

}  // namespace

std::optional<std::uint64_t> parse_version_file_name(std::string_view file_name, std::string_view suffix) {
  const auto last_dot = file_name.rfind('.');
  if (last_dot == std::string_view::npos || file_name.substr(last_dot + 1) != suffix) return std::nullopt;
  return parse_u64_decimal(file_name.substr(0, file_name.find('.')));
}

SequencedObjects::SequencedObjects(const os::Path& root, std::shared_ptr<os::ObjectStore> store,
                                   std::string_view directory, std::string_view suffix, RetryPolicy retry)
    : directory_([&] {
        auto path = root.join(directory);
        quarn::base::check_invariant(path.has_value(), "sequence directory could not be joined to the root");
        return std::move(*path);
      }()),
      store_(store),
      suffix_(suffix),
      retry_(retry),
      boundary_(root, std::move(store), directory, std::move(retry)) {}

os::Path SequencedObjects::object_path(MonotonicId id) const {
  auto path = directory_.join(fmt::format("{:020}.{}", id.id, suffix_));
  quarn::base::check_invariant(path.has_value(), "version path could not be joined to its directory");
  return std::move(*path);
}

TxnResult<MonotonicId> SequencedObjects::write_unchecked(std::optional<MonotonicId> current,
                                                         quarn::base::Bytes payload) {
  const MonotonicId id = current ? current->next() : MonotonicId{1};
  os::PutOptions options;
  options.mode = os::PutMode::create();
  auto put = store_->put(object_path(id), std::move(payload), options);
  if (put) return id;
  if (put.error().kind() == os::ErrorKind::AlreadyExists) {
    return std::unexpected(TransactionalObjectError::bare(Kind::ObjectVersionExists));
  }
  return std::unexpected(store_error(std::move(put.error())));
}

TxnResult<std::optional<quarn::base::Bytes>> SequencedObjects::read_unchecked(MonotonicId id) {
  return read_at(object_path(id));
}

TxnResult<std::optional<quarn::base::Bytes>> SequencedObjects::read_at(const os::Path& location) {
  auto got = store_->get(location);
  if (got) return std::optional<quarn::base::Bytes>(std::move(got->body));
  if (got.error().kind() == os::ErrorKind::NotFound) return std::nullopt;
  return std::unexpected(store_error(std::move(got.error())));
}

TxnResult<std::vector<IdentifiedObjectMetadata>> SequencedObjects::list(IdBound from, IdBound to) {
  std::vector<IdentifiedObjectMetadata> out;
  auto stream = store_->list(directory_, std::nullopt);
  for (;;) {
    auto item = stream->next();
    if (!item) return std::unexpected(store_error(std::move(item.error())));
    if (!*item) break;
    os::ObjectMeta& meta = **item;
    const auto id = parse_version_file_name(meta.location.filename(), suffix_);
    if (!id) {
      quarn::base::logger(kTxnObjLogTarget)
          .warn("unknown file in directory [base={}, location={}, object_store={}, error={}]", directory_.str(),
                meta.location.str(), store_->display_name(),
                TransactionalObjectError::bare(Kind::InvalidObjectState).debug_string());
      continue;
    }
    if (!in_range(*id, from, to)) continue;
    out.push_back(IdentifiedObjectMetadata{MonotonicId{*id}, std::move(meta.location), meta.last_modified, meta.size,
                                           std::move(meta.e_tag), std::move(meta.version)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const IdentifiedObjectMetadata& a, const IdentifiedObjectMetadata& b) { return a.id < b.id; });
  return out;
}

TxnResult<void> SequencedObjects::delete_unchecked(MonotonicId id) {
  const os::Path path = object_path(id);
  auto& log = quarn::base::logger(kTxnObjLogTarget);
  if (log.should_log(spdlog::level::debug)) log.debug("deleting object [record_path={}]", path.str());
  auto deleted = store_->delete_object(path);
  if (!deleted) return std::unexpected(store_error(std::move(deleted.error())));
  return {};
}

}  // namespace voreldb
