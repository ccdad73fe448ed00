#include "db/search/legacy_index_reads.h"

#include "db/encoding/v1/indexes/index_key.h"
#include "db/encoding/v1/indexes/value_encoding.h"

namespace quarn::db::search {

namespace {

encoding::v1::ValueHash value_hash(std::string_view text) {
  return encoding::v1::hash_property_value(base::as_bytes(text));
}

}  // namespace

encoding::v1::DataKeyKind legacy_equality_row(std::string_view property_key, std::string_view value_text) {
  return encoding::v1::IndexKey(
      encoding::v1::EqualityIndexKey{encoding::v1::hash_property_name(property_key), value_hash(value_text)});
}

encoding::v1::DataKeyKind global_edge_equality_row(std::string_view property_key, std::string_view value_text) {
  return encoding::v1::IndexKey(
      encoding::v1::GlobalEdgeEqualityIndexKey{encoding::v1::hash_property_name(property_key), value_hash(value_text)});
}

encoding::v1::DataKeyKind global_edge_label_row(std::string_view label) {
  return encoding::v1::IndexKey(encoding::v1::EdgeLabelKey{edge_label_hash(label)});
}

base::Bytes legacy_equality_key(const encoding::v1::DataScope& scope, std::string_view property_key,
                                std::string_view value_text) {
  return encoding::v1::Key::data(scope, legacy_equality_row(property_key, value_text)).to_bytes();
}

base::Bytes global_edge_equality_key(const encoding::v1::DataScope& scope, std::string_view property_key,
                                     std::string_view value_text) {
  return encoding::v1::Key::data(scope, global_edge_equality_row(property_key, value_text)).to_bytes();
}

base::Bytes global_edge_label_key(const encoding::v1::DataScope& scope, std::string_view label) {
  return encoding::v1::Key::data(scope, global_edge_label_row(label)).to_bytes();
}

}  // namespace quarn::db::search
