#include "db/search/vector/row_keyspace.h"

#include <variant>

#include "base/overloaded.h"
#include "db/encoding/v1/keys/key.h"

namespace quarn::db::search::vector {

namespace v1 = encoding::v1;

std::string_view to_string(VectorStorageLane lane) {
  switch (lane) {
    case VectorStorageLane::Default:
      return "vector default";
    case VectorStorageLane::Hot:
      return "vector-hot";
    case VectorStorageLane::Layer0:
      return "vector-l0";
  }
  return "vector default";
}

VectorStorageLane lane_of(const v1::VectorKey& key) {
  return std::visit(
      base::Overloaded{
          [](const v1::VectorIndexMetadataKey&) { return VectorStorageLane::Default; },
          [](const v1::VectorIndexPrefixKey&) { return VectorStorageLane::Default; },
          [](const v1::VectorTxnGuardKey&) { return VectorStorageLane::Default; },
          [](const v1::VectorHotLanePrefixKey&) { return VectorStorageLane::Hot; },
          [](const v1::VectorLayer0NeighborsKey&) { return VectorStorageLane::Hot; },
          [](const v1::VectorUpperNeighborsKey&) { return VectorStorageLane::Hot; },
          [](const v1::VectorSimHashKey&) { return VectorStorageLane::Hot; },
          [](const v1::VectorUpperVectorKey&) { return VectorStorageLane::Hot; },
          [](const auto&) { return VectorStorageLane::Layer0; },
      },
      key.get());
}

std::uint64_t index_id_of(const v1::VectorKey& key) {
  return std::visit([](const auto& form) { return form.index_id; }, key.get());
}

base::Bytes VectorRowKeyspace::key(const v1::VectorKey& key) const {
  return v1::Key::data(data_scope_, key).to_bytes();
}

std::expected<base::ByteView, QuarnDbError> VectorRowKeyspace::strip_physical_key(base::ByteView key) const {
  const auto rest = data_scope_.strip_key(key);
  if (!rest) return std::unexpected(QuarnDbError::storage_invariant_violated(std::string(kKeyOutsideTenantPrefix)));
  return *rest;
}

CanonicalVectorRowKey VectorRowKeyspace::canonical_vector_row_key(std::uint64_t node,
                                                                  std::uint64_t order_code) const {
  return CanonicalVectorRowKey(data_scope_, index_id_, key(v1::VectorItemKey{index_id_, order_code, node}));
}

}  // namespace quarn::db::search::vector
