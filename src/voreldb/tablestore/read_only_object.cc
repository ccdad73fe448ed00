#include "voreldb/tablestore/read_only_object.h"

#include "voreldb/objstore/store_error.h"

namespace voreldb {

std::expected<std::uint64_t, VorelDBError> ReadOnlyObject::len() const {
  quarn::objstore::GetOptions options;
  options.head = true;
  options.extensions = extensions();
  auto result = store_->get(path_, options);
  if (!result) return std::unexpected(object_store_error(std::move(result).error()));
  return result->meta.size;
}

std::expected<quarn::base::Bytes, VorelDBError> ReadOnlyObject::read_range(std::uint64_t start,
                                                                           std::uint64_t end) const {
  quarn::objstore::GetOptions options;
  options.range = quarn::objstore::GetRange::bounded(start, end);
  options.extensions = extensions();
  auto result = store_->get(path_, options);
  if (!result) return std::unexpected(object_store_error(std::move(result).error()));
  return std::move(result->body);
}

}  // namespace voreldb
