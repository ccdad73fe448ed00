#include "voreldb/txn_obj/boundary_object.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/program_fault.h"
#include "voreldb/objstore/store_error.h"
#include "voreldb/utils.h"

namespace voreldb {

namespace os = quarn::objstore;
using Kind = TransactionalObjectError::Kind;

namespace {

constexpr std::string_view kLogTarget = "voreldb::txn_obj";

TransactionalObjectError store_error(os::Error error) {
  return TransactionalObjectError::object_store_error(std::make_shared<ObjectStoreErrorSource>(std::move(error)));
}

os::Path boundary_path(const os::Path& root, std::string_view directory) {
  auto path = root.join(fmt::format("gc/{}.boundary", directory));
  quarn::base::check_invariant(path.has_value(), "boundary path could not be joined to the root");
  return std::move(*path);
}

}  // namespace

std::optional<std::uint64_t> parse_boundary(quarn::base::ByteView content) {
  std::string_view text = quarn::base::as_string_view(content);
  if (!is_valid_utf8(text)) return std::nullopt;
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  return parse_u64_decimal(text);
}

ObjectStoreBoundaryObject::ObjectStoreBoundaryObject(const os::Path& root, std::shared_ptr<os::ObjectStore> store,
                                                     std::string_view directory, RetryPolicy retry)
    : path_(boundary_path(root, directory)), store_(std::move(store)), retry_(std::move(retry)) {}

std::optional<BoundaryState> ObjectStoreBoundaryObject::cached() const {
  std::lock_guard lock(mutex_);
  return cache_;
}

BoundaryState ObjectStoreBoundaryObject::update_cache(std::uint64_t value, std::optional<VersionToken> token) {
  std::lock_guard lock(mutex_);
  if (cache_ && cache_->value > value) return *cache_;
  cache_ = BoundaryState{value, std::move(token)};
  return *cache_;
}

TxnResult<BoundaryState> ObjectStoreBoundaryObject::read_boundary() {
  const auto current = cached();
  os::GetOptions options;
  if (current && current->token && current->token->e_tag) options.if_none_match = current->token->e_tag;
  auto got = store_->get(path_, options);
  if (!got) {
    switch (got.error().kind()) {
      case os::ErrorKind::NotFound:
        return BoundaryState{0, std::nullopt};
      case os::ErrorKind::NotModified: {
        if (auto again = cached()) return *again;
        quarn::base::logger(kLogTarget).error("received NotModified without cache [path={}]", path_.str());
        return std::unexpected(TransactionalObjectError::bare(Kind::InvalidObjectState));
      }
      default:
        return std::unexpected(store_error(std::move(got.error())));
    }
  }
  const auto value = parse_boundary(got->body.view());
  if (!value) return std::unexpected(TransactionalObjectError::bare(Kind::InvalidObjectState));
  return update_cache(*value, VersionToken{got->meta.e_tag, got->meta.version});
}

TxnResult<void> ObjectStoreBoundaryObject::check(std::uint64_t id) {
  const auto behind = [&](std::uint64_t boundary) {
    auto& log = quarn::base::logger(kLogTarget);
    if (log.should_log(spdlog::level::debug)) {
      log.debug("object version is behind boundary: id={}, boundary={}", id, boundary);
    }
    return std::unexpected(TransactionalObjectError::bare(Kind::ObjectVersionExists));
  };
  if (const auto current = cached(); current && current->value >= id) return behind(current->value);
  const auto state = QUARN_TRY(read_boundary());
  if (state.value < id) return {};
  return behind(state.value);
}

TxnResult<void> ObjectStoreBoundaryObject::advance(std::uint64_t boundary) {
  std::optional<BoundaryState> current = cached();
  if (!current) current = QUARN_TRY(read_boundary());
  for (;;) {
    if (current->value >= boundary) return {};
    os::PutOptions options;
    options.mode = current->token ? os::PutMode::update(os::UpdateVersion{current->token->e_tag.value_or(""),
                                                                         current->token->version})
                                  : os::PutMode::create();
    auto put = store_->put(path_, quarn::base::Bytes::from_string(std::to_string(boundary)), options);
    if (put) {
      update_cache(boundary, VersionToken{put->e_tag, put->version});
      return {};
    }
    const auto kind = put.error().kind();
    if (kind != os::ErrorKind::AlreadyExists && kind != os::ErrorKind::Precondition) {
      return std::unexpected(store_error(std::move(put.error())));
    }
    // Another process moved the boundary since it was read: read it again.
    if (!retry_.wait()) return std::unexpected(store_error(std::move(put.error())));
    QUARN_TRY(read_boundary());
    current = cached();
    if (!current) current = BoundaryState{0, std::nullopt};
  }
}

}  // namespace voreldb
