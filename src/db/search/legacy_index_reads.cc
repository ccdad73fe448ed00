#include "db/search/legacy_index_reads.h"

#include "db/encoding/v1/indexes/index_key.h"
#include "db/encoding/v1/indexes/value_encoding.h"
#include "db/encoding/v1/keys/key.h"

namespace quarn::db::search {

namespace {

using encoding::v1::DataScope;
using encoding::v1::IndexKey;
using encoding::v1::Key;

encoding::v1::ValueHash value_hash(std::string_view text) {
  return encoding::v1::hash_property_value(base::as_bytes(text));
}

base::Bytes index_row_key(const DataScope& scope, IndexKey key) { return Key::data(scope, std::move(key)).to_bytes(); }

}  // namespace

std::expected<IdSet, QuarnDbError> decode_roaring_treemap(base::ByteView bytes) {
  auto set = encoding::v1::SecondaryEqualityValue::decode(bytes);
  if (!set) return std::unexpected(QuarnDbError(std::move(set).error()));
  return std::move(set).value();
}

base::Bytes legacy_equality_key(const DataScope& scope, std::string_view property_key, std::string_view value_text) {
  return index_row_key(
      scope, encoding::v1::EqualityIndexKey{encoding::v1::hash_property_name(property_key), value_hash(value_text)});
}

base::Bytes global_edge_equality_key(const DataScope& scope, std::string_view property_key,
                                     std::string_view value_text) {
  return index_row_key(scope, encoding::v1::GlobalEdgeEqualityIndexKey{encoding::v1::hash_property_name(property_key),
                                                                       value_hash(value_text)});
}

base::Bytes global_edge_label_key(const DataScope& scope, std::string_view label) {
  return index_row_key(scope, encoding::v1::EdgeLabelKey{value_hash(label)});
}

}  // namespace quarn::db::search
