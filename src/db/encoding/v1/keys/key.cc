#include "db/encoding/v1/keys/key.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/program_fault.h"
#include "base/overloaded.h"
#include "base/try.h"
#include "db/encoding/v1/byte_io.h"

namespace quarn::db::encoding::v1 {

namespace {

using base::Overloaded;

std::expected<std::uint64_t, EncodingError> exact_id(base::ByteView bytes, std::size_t length) {
  if (bytes.size() < length) return std::unexpected(EncodingError::buffer_too_short(length, bytes.size()));
  if (bytes.size() > length) {
    return std::unexpected(EncodingError::invalid_key(fmt::format("expected {} bytes, got {}", length, bytes.size())));
  }
  return load_be<std::uint64_t>(bytes.data() + 1);
}

void put_family_and_id(std::vector<std::uint8_t>& out, std::uint8_t family, std::uint64_t id) {
  out.push_back(family);
  put_be(out, id);
}

}  // namespace

void EdgePropertyByIdKey::encode_into(std::vector<std::uint8_t>& out) const {
  put_family_and_id(out, kFamilyEdgeProperty, edge);
}

std::expected<EdgePropertyByIdKey, EncodingError> EdgePropertyByIdKey::parse_from_slice(base::ByteView bytes) {
  base::check_invariant(bytes.size() == kLength, "EdgePropertyByIdKey parsed from a slice of another length");
  if (bytes[0] != kFamilyEdgeProperty) {
    return std::unexpected(EncodingError::invalid_key(fmt::format(
        "expected EdgePropertyById key prefix ({:#04x}), got {:#04x}", kFamilyEdgeProperty, bytes[0])));
  }
  return EdgePropertyByIdKey{load_be<std::uint64_t>(bytes.data() + 1)};
}

void EdgePropertyPairKey::encode_into(std::vector<std::uint8_t>& out) const {
  put_family_and_id(out, kFamilyEdgeProperty, source);
  put_be(out, target);
}

std::expected<EdgePropertyPairKey, EncodingError> EdgePropertyPairKey::parse_from_slice(base::ByteView bytes) {
  base::check_invariant(bytes.size() == kLength, "EdgePropertyPairKey parsed from a slice of another length");
  if (bytes[0] != kFamilyEdgeProperty) {
    return std::unexpected(EncodingError::invalid_key(fmt::format(
        "expected EdgePropertyPair key prefix ({:#04x}), got {:#04x}", kFamilyEdgeProperty, bytes[0])));
  }
  return EdgePropertyPairKey{load_be<std::uint64_t>(bytes.data() + 1), load_be<std::uint64_t>(bytes.data() + 9)};
}

void EdgePairIndexKey::encode_into(std::vector<std::uint8_t>& out) const {
  put_family_and_id(out, kFamilyEdgePairIndex, source);
  put_be(out, target);
}

std::size_t DataKeyKind::encoded_len() const {
  return std::visit(Overloaded{
                        [](const AdjacencyKey&) -> std::size_t { return 9; },
                        [](const EdgePropertyPairKey&) -> std::size_t { return 17; },
                        [](const EdgePropertyByIdKey&) -> std::size_t { return 9; },
                        [](const NodePropertyKey&) -> std::size_t { return 9; },
                        [](const IndexKey& k) -> std::size_t { return k.encoded_len(); },
                        [](const EdgeEndpointsKey&) -> std::size_t { return 9; },
                        [](const EdgePairIndexKey&) -> std::size_t { return 17; },
                        [](const VectorKey& k) -> std::size_t { return k.encoded_len(); },
                        [](const IndexV2Key& k) -> std::size_t { return k.encoded_len(); },
                        [](const MetadataName& m) -> std::size_t { return 1 + m.name.size(); },
                    },
                    kind_);
}

void DataKeyKind::encode_into(std::vector<std::uint8_t>& out) const {
  std::visit(Overloaded{
                 [&](const AdjacencyKey& k) { put_family_and_id(out, kFamilyAdjacency, k.node_id); },
                 [&](const EdgePropertyPairKey& k) { k.encode_into(out); },
                 [&](const EdgePropertyByIdKey& k) { k.encode_into(out); },
                 [&](const NodePropertyKey& k) { put_family_and_id(out, kFamilyNodeProperty, k.node_id); },
                 [&](const IndexKey& k) { k.encode_into(out); },
                 [&](const EdgeEndpointsKey& k) { put_family_and_id(out, kFamilyEdgeEndpoints, k.edge_id); },
                 [&](const EdgePairIndexKey& k) { k.encode_into(out); },
                 [&](const VectorKey& k) { k.encode_into(out); },
                 [&](const IndexV2Key& k) { k.encode_into(out); },
                 [&](const MetadataName& m) {
                   out.push_back(kFamilyMetadata);
                   put_bytes(out, base::as_bytes(m.name));
                 },
             },
             kind_);
}

std::expected<DataKeyKind, EncodingError> DataKeyKind::parse_from_slice(base::ByteView bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return std::unexpected(EncodingError::buffer_too_short(1, 0));
  const std::uint8_t family = bytes[0];
  if (family == 0xF0 || family == 0xF1 || (n >= 2 && family == kFamilyPropertyIndex && bytes[1] == 0x03)) {
    // A key the vector parser rejects is read by its family byte below.
    if (auto vector = VectorKey::parse_from_slice(bytes)) return DataKeyKind(*vector);
  }
  switch (family) {
    case kFamilyAdjacency: {
      const std::uint64_t id = QUARN_TRY(exact_id(bytes, 9));
      return DataKeyKind(AdjacencyKey{id});
    }
    case kFamilyNodeProperty: {
      const std::uint64_t id = QUARN_TRY(exact_id(bytes, 9));
      return DataKeyKind(NodePropertyKey{id});
    }
    case kFamilyEdgeEndpoints: {
      const std::uint64_t id = QUARN_TRY(exact_id(bytes, 9));
      return DataKeyKind(EdgeEndpointsKey{id});
    }
    case kFamilyEdgeProperty:
      if (n < 9) return std::unexpected(EncodingError::buffer_too_short(9, n));
      if (n == 9) {
        auto key = QUARN_TRY(EdgePropertyByIdKey::parse_from_slice(bytes));
        return DataKeyKind(std::move(key));
      }
      if (n == 17) {
        auto key = QUARN_TRY(EdgePropertyPairKey::parse_from_slice(bytes));
        return DataKeyKind(std::move(key));
      }
      return std::unexpected(EncodingError::invalid_key(
          fmt::format("invalid edge property key length: expected {} or {} bytes, got {}", 9, 17, n)));
    case kFamilyPropertyIndex: {
      auto key = QUARN_TRY(IndexKey::parse_from_slice(bytes));
      return DataKeyKind(std::move(key));
    }
    case kFamilyEdgePairIndex: {
      if (n < 17) return std::unexpected(EncodingError::buffer_too_short(17, n));
      if (n > 17) {
        return std::unexpected(EncodingError::invalid_key(fmt::format("expected {} bytes, got {}", 17, n)));
      }
      return DataKeyKind(
          EdgePairIndexKey{load_be<std::uint64_t>(bytes.data() + 1), load_be<std::uint64_t>(bytes.data() + 9)});
    }
    case kFamilyIndexV2: {
      auto key = QUARN_TRY(IndexV2Key::parse_from_slice(bytes));
      return DataKeyKind(std::move(key));
    }
    case kFamilyMetadata:
      return DataKeyKind(MetadataName{std::string(base::as_string_view(bytes.subspan(1)))});
    default:
      return std::unexpected(EncodingError::invalid_key_prefix(family));
  }
}

base::Bytes Key::to_bytes() const {
  std::vector<std::uint8_t> out;
  if (const auto* data = std::get_if<Data>(&key_)) {
    const std::size_t length = data->scope.prefix_length() + data->kind.encoded_len();
    out.reserve(length);
    if (data->scope.is_tenant()) {
      const auto prefix = data->scope.tenant_id()->prefix();
      out.insert(out.end(), prefix.begin(), prefix.end());
    }
    data->kind.encode_into(out);
    base::check_invariant(out.size() == length,
                          "graph key length differs from its computed length");
  } else if (const auto* global = std::get_if<GlobalIndexV2Key>(&key_)) {
    const std::size_t length = global->encoded_len();
    out.reserve(length);
    global->encode_into(out);
    base::check_invariant(out.size() == length, "global key length differs from its computed length");
  } else {
    const auto& name = std::get<Metadata>(key_).name;
    out.reserve(1 + name.size());
    out.push_back(kFamilyMetadata);
    put_bytes(out, base::as_bytes(name));
  }
  return base::Bytes(std::move(out));
}

std::expected<Key, EncodingError> Key::parse_from_slice(const DataScope& scope, base::ByteView bytes) {
  const auto rest = scope.strip_key(bytes);
  if (!rest) return std::unexpected(EncodingError::invalid_key("physical key does not match tenant scope"));
  DataKeyKind kind = QUARN_TRY(DataKeyKind::parse_from_slice(*rest));
  return Key(Data{scope, std::move(kind)});
}

base::Bytes Key::data_prefix(const DataScope& scope, base::Bytes prefix) {
  if (!scope.is_tenant()) return prefix;
  std::vector<std::uint8_t> out;
  out.reserve(TenantId::kPrefixLength + prefix.size());
  const auto tenant = scope.tenant_id()->prefix();
  out.insert(out.end(), tenant.begin(), tenant.end());
  put_bytes(out, prefix.view());
  return base::Bytes(std::move(out));
}

std::pair<base::Bytes, base::Bytes> Key::data_range(const DataScope& scope, base::Bytes start, base::Bytes end) {
  return {data_prefix(scope, std::move(start)), data_prefix(scope, std::move(end))};
}

}  // namespace quarn::db::encoding::v1
