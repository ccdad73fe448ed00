#include "db/encoding/v1/keys/vector_key.h"

#include <fmt/format.h>

#include "db/encoding/v1/byte_io.h"

namespace quarn::db::encoding::v1 {

namespace {

constexpr std::uint8_t kIndexFamily = 0x03;
constexpr std::uint8_t kVectorIndexType = 0x03;
constexpr std::uint8_t kHotLane = 0xF0;
constexpr std::uint8_t kL0Lane = 0xF1;

constexpr std::uint8_t kMetadataKind = 0x01;
constexpr std::uint8_t kTxnGuardKind = 0x09;
constexpr std::uint8_t kItemKind = 0x02;
constexpr std::uint8_t kEntryCandidateKind = 0x04;
constexpr std::uint8_t kEntryCandidateNodeKind = 0x05;
constexpr std::uint8_t kUpperNeighborsKind = 0x11;
constexpr std::uint8_t kSimHashKind = 0x12;
constexpr std::uint8_t kUpperVectorKind = 0x13;
constexpr std::uint8_t kReverseEdgeKind = 0x15;
constexpr std::uint8_t kLayer0NeighborsKind = 0x16;

std::uint64_t u64_at(const std::uint8_t* p, std::size_t at) { return load_be<std::uint64_t>(p + at); }
std::uint16_t u16_at(const std::uint8_t* p, std::size_t at) { return load_be<std::uint16_t>(p + at); }

// Checks the family byte, the vector index type byte of the 0x03 family, and
// the kind byte at `kind_at` (none when `kind_at` is 0).
std::expected<void, EncodingError> check_head(const std::uint8_t* p, std::uint8_t family, std::size_t kind_at,
                                              std::uint8_t kind, std::string_view kind_name) {
  if (p[0] != family) return std::unexpected(EncodingError::invalid_key_prefix(p[0]));
  if (family == kIndexFamily && p[1] != kVectorIndexType) {
    return std::unexpected(EncodingError::invalid_key(
        fmt::format("expected vector index type ({:#04x}), got {:#04x}", kVectorIndexType, p[1])));
  }
  if (kind_at != 0 && p[kind_at] != kind) {
    return std::unexpected(EncodingError::invalid_key(
        fmt::format("expected vector {} key kind ({:#04x}), got {:#04x}", kind_name, kind, p[kind_at])));
  }
  return {};
}

void head(std::vector<std::uint8_t>& out, std::uint8_t family, std::uint64_t index_id) {
  out.push_back(family);
  if (family == kIndexFamily) out.push_back(kVectorIndexType);
  put_be(out, index_id);
}

}  // namespace

#define QUARN_CHECK_HEAD(family, kind_at, kind, name)                                  \
  if (auto ok = check_head(bytes.data(), family, kind_at, kind, name); !ok) {          \
    return std::unexpected(std::move(ok).error());                                     \
  }

void VectorIndexMetadataKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kIndexFamily, index_id);
  out.push_back(kMetadataKind);
}
std::expected<VectorIndexMetadataKey, EncodingError> VectorIndexMetadataKey::parse_from_slice(KeyArray<11> bytes) {
  QUARN_CHECK_HEAD(kIndexFamily, 10, kMetadataKind, "metadata");
  return VectorIndexMetadataKey{u64_at(bytes.data(), 2)};
}

void VectorIndexPrefixKey::encode_into(std::vector<std::uint8_t>& out) const { head(out, kIndexFamily, index_id); }
std::expected<VectorIndexPrefixKey, EncodingError> VectorIndexPrefixKey::parse_from_slice(KeyArray<10> bytes) {
  QUARN_CHECK_HEAD(kIndexFamily, 0, 0, "");
  return VectorIndexPrefixKey{u64_at(bytes.data(), 2)};
}

void VectorTxnGuardKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kIndexFamily, index_id);
  out.push_back(kTxnGuardKind);
}
std::expected<VectorTxnGuardKey, EncodingError> VectorTxnGuardKey::parse_from_slice(KeyArray<11> bytes) {
  QUARN_CHECK_HEAD(kIndexFamily, 10, kTxnGuardKind, "txn guard");
  return VectorTxnGuardKey{u64_at(bytes.data(), 2)};
}

void VectorLayer0NeighborsKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kHotLane, index_id);
  out.push_back(kLayer0NeighborsKind);
  put_be(out, node_id);
}
std::expected<VectorLayer0NeighborsKey, EncodingError> VectorLayer0NeighborsKey::parse_from_slice(
    KeyArray<18> bytes) {
  QUARN_CHECK_HEAD(kHotLane, 9, kLayer0NeighborsKind, "layer-0 neighbors");
  return VectorLayer0NeighborsKey{u64_at(bytes.data(), 1), u64_at(bytes.data(), 10)};
}

void VectorItemKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kL0Lane, index_id);
  out.push_back(kItemKind);
  put_be(out, order_code);
  put_be(out, node_id);
}
std::expected<VectorItemKey, EncodingError> VectorItemKey::parse_from_slice(KeyArray<26> bytes) {
  QUARN_CHECK_HEAD(kL0Lane, 9, kItemKind, "item");
  return VectorItemKey{u64_at(bytes.data(), 1), u64_at(bytes.data(), 10), u64_at(bytes.data(), 18)};
}

void VectorEntryCandidatePrefixKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kL0Lane, index_id);
  out.push_back(kEntryCandidateKind);
}
std::expected<VectorEntryCandidatePrefixKey, EncodingError> VectorEntryCandidatePrefixKey::parse_from_slice(
    KeyArray<10> bytes) {
  QUARN_CHECK_HEAD(kL0Lane, 9, kEntryCandidateKind, "entry candidate");
  return VectorEntryCandidatePrefixKey{u64_at(bytes.data(), 1)};
}

void VectorEntryCandidateKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kL0Lane, index_id);
  out.push_back(kEntryCandidateKind);
  put_be(out, static_cast<std::uint16_t>(0xFFFF - layer));
  put_be(out, node_id);
}
std::expected<VectorEntryCandidateKey, EncodingError> VectorEntryCandidateKey::parse_from_slice(
    KeyArray<20> bytes) {
  QUARN_CHECK_HEAD(kL0Lane, 9, kEntryCandidateKind, "entry candidate");
  return VectorEntryCandidateKey{u64_at(bytes.data(), 1),
                                 static_cast<std::uint16_t>(0xFFFF - u16_at(bytes.data(), 10)),
                                 u64_at(bytes.data(), 12)};
}

void VectorEntryCandidateNodeKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kL0Lane, index_id);
  out.push_back(kEntryCandidateNodeKind);
  put_be(out, node_id);
}
std::expected<VectorEntryCandidateNodeKey, EncodingError> VectorEntryCandidateNodeKey::parse_from_slice(
    KeyArray<18> bytes) {
  QUARN_CHECK_HEAD(kL0Lane, 9, kEntryCandidateNodeKind, "entry candidate node");
  return VectorEntryCandidateNodeKey{u64_at(bytes.data(), 1), u64_at(bytes.data(), 10)};
}

void VectorHotLanePrefixKey::encode_into(std::vector<std::uint8_t>& out) const { head(out, kHotLane, index_id); }
void VectorL0LanePrefixKey::encode_into(std::vector<std::uint8_t>& out) const { head(out, kL0Lane, index_id); }

void VectorUpperNeighborsKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kHotLane, index_id);
  out.push_back(kUpperNeighborsKind);
  put_be(out, layer);
  put_be(out, node_id);
}
std::expected<VectorUpperNeighborsKey, EncodingError> VectorUpperNeighborsKey::parse_from_slice(
    KeyArray<20> bytes) {
  QUARN_CHECK_HEAD(kHotLane, 9, kUpperNeighborsKind, "upper-neighbors");
  return VectorUpperNeighborsKey{u64_at(bytes.data(), 1), u16_at(bytes.data(), 10), u64_at(bytes.data(), 12)};
}

void VectorSimHashKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kHotLane, index_id);
  out.push_back(kSimHashKind);
  put_be(out, node_id);
}
std::expected<VectorSimHashKey, EncodingError> VectorSimHashKey::parse_from_slice(KeyArray<18> bytes) {
  QUARN_CHECK_HEAD(kHotLane, 9, kSimHashKind, "simhash");
  return VectorSimHashKey{u64_at(bytes.data(), 1), u64_at(bytes.data(), 10)};
}

void VectorUpperVectorKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kHotLane, index_id);
  out.push_back(kUpperVectorKind);
  put_be(out, node_id);
}
std::expected<VectorUpperVectorKey, EncodingError> VectorUpperVectorKey::parse_from_slice(KeyArray<18> bytes) {
  QUARN_CHECK_HEAD(kHotLane, 9, kUpperVectorKind, "upper-vector");
  return VectorUpperVectorKey{u64_at(bytes.data(), 1), u64_at(bytes.data(), 10)};
}

void VectorReverseEdgePrefixKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kL0Lane, index_id);
  out.push_back(kReverseEdgeKind);
  put_be(out, target);
}
std::expected<VectorReverseEdgePrefixKey, EncodingError> VectorReverseEdgePrefixKey::parse_from_slice(
    KeyArray<18> bytes) {
  QUARN_CHECK_HEAD(kL0Lane, 9, kReverseEdgeKind, "reverse-edge");
  return VectorReverseEdgePrefixKey{u64_at(bytes.data(), 1), u64_at(bytes.data(), 10)};
}

void VectorReverseEdgeKey::encode_into(std::vector<std::uint8_t>& out) const {
  head(out, kL0Lane, index_id);
  out.push_back(kReverseEdgeKind);
  put_be(out, target);
  put_be(out, layer);
  put_be(out, source);
}
std::expected<VectorReverseEdgeKey, EncodingError> VectorReverseEdgeKey::parse_from_slice(KeyArray<28> bytes) {
  QUARN_CHECK_HEAD(kL0Lane, 9, kReverseEdgeKind, "reverse-edge");
  return VectorReverseEdgeKey{u64_at(bytes.data(), 1), u64_at(bytes.data(), 10), u16_at(bytes.data(), 18),
                              u64_at(bytes.data(), 20)};
}

#undef QUARN_CHECK_HEAD

std::size_t VectorKey::encoded_len() const {
  return std::visit([](const auto& k) { return std::decay_t<decltype(k)>::kLength; }, key_);
}

void VectorKey::encode_into(std::vector<std::uint8_t>& out) const {
  std::visit([&](const auto& k) { k.encode_into(out); }, key_);
}

base::Bytes VectorKey::to_bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(encoded_len());
  encode_into(out);
  return base::Bytes(std::move(out));
}

namespace {

template <typename K>
std::expected<VectorKey, EncodingError> parse_as(base::ByteView bytes) {
  auto key = K::parse_from_slice(bytes.first<K::kLength>());
  if (!key) return std::unexpected(std::move(key).error());
  return VectorKey(*key);
}

}  // namespace

std::expected<VectorKey, EncodingError> VectorKey::parse_from_slice(base::ByteView bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return std::unexpected(EncodingError::buffer_too_short(1, 0));
  const std::uint8_t family = bytes[0];
  if (family == kIndexFamily) {
    if (n == 1) return std::unexpected(EncodingError::buffer_too_short(2, 1));
    if (bytes[1] != kVectorIndexType) {
      return std::unexpected(EncodingError::invalid_key(
          fmt::format("expected vector index type ({:#04x}), got {:#04x}", kVectorIndexType, bytes[1])));
    }
    if (n < 10) return std::unexpected(EncodingError::buffer_too_short(10, n));
    if (n == 10) return parse_as<VectorIndexPrefixKey>(bytes);
    if (n == 11) {
      if (bytes[10] == kMetadataKind) return parse_as<VectorIndexMetadataKey>(bytes);
      if (bytes[10] == kTxnGuardKind) return parse_as<VectorTxnGuardKey>(bytes);
      return std::unexpected(
          EncodingError::invalid_key(fmt::format("invalid vector default key kind: {:#04x}", bytes[10])));
    }
    return std::unexpected(EncodingError::invalid_key(
        fmt::format("invalid vector default key length: expected {} or {} bytes, got {}", 10, 11, n)));
  }
  if (family == kHotLane) {
    if (n < 9) return std::unexpected(EncodingError::buffer_too_short(9, n));
    if (n == 9) return VectorKey(VectorHotLanePrefixKey{load_be<std::uint64_t>(bytes.data() + 1)});
    const std::uint8_t kind = bytes[9];
    auto wrong_length = [&] {
      return std::unexpected(
          EncodingError::invalid_key(fmt::format("invalid vector-hot key length for kind {:#04x}: got {}", kind, n)));
    };
    switch (kind) {
      case kUpperNeighborsKind:
        return n == 20 ? parse_as<VectorUpperNeighborsKey>(bytes) : wrong_length();
      case kSimHashKind: return n == 18 ? parse_as<VectorSimHashKey>(bytes) : wrong_length();
      case kUpperVectorKind: return n == 18 ? parse_as<VectorUpperVectorKey>(bytes) : wrong_length();
      case kLayer0NeighborsKind: return n == 18 ? parse_as<VectorLayer0NeighborsKey>(bytes) : wrong_length();
      default:
        return std::unexpected(
            EncodingError::invalid_key(fmt::format("invalid vector-hot key kind: {:#04x}", kind)));
    }
  }
  if (family == kL0Lane) {
    if (n < 9) return std::unexpected(EncodingError::buffer_too_short(9, n));
    if (n == 9) return VectorKey(VectorL0LanePrefixKey{load_be<std::uint64_t>(bytes.data() + 1)});
    const std::uint8_t kind = bytes[9];
    auto wrong_length = [&] {
      return std::unexpected(
          EncodingError::invalid_key(fmt::format("invalid vector-l0 key length for kind {:#04x}: got {}", kind, n)));
    };
    switch (kind) {
      case kItemKind: return n == 26 ? parse_as<VectorItemKey>(bytes) : wrong_length();
      case kEntryCandidateKind:
        if (n == 10) return parse_as<VectorEntryCandidatePrefixKey>(bytes);
        if (n == 20) return parse_as<VectorEntryCandidateKey>(bytes);
        return wrong_length();
      case kEntryCandidateNodeKind: return n == 18 ? parse_as<VectorEntryCandidateNodeKey>(bytes) : wrong_length();
      case kReverseEdgeKind:
        if (n == 18) return parse_as<VectorReverseEdgePrefixKey>(bytes);
        if (n == 28) return parse_as<VectorReverseEdgeKey>(bytes);
        return wrong_length();
      default:
        return std::unexpected(
            EncodingError::invalid_key(fmt::format("invalid vector-l0 key kind: {:#04x}", kind)));
    }
  }
  return std::unexpected(EncodingError::invalid_key_prefix(family));
}

}  // namespace quarn::db::encoding::v1
