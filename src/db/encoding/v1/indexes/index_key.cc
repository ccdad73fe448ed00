#include "db/encoding/v1/indexes/index_key.h"

#include <fmt/format.h>

#include "base/try.h"
#include "db/encoding/v1/byte_io.h"
#include "db/encoding/v1/keys/key_prefix.h"

namespace quarn::db::encoding::v1 {

namespace {

constexpr std::uint8_t kEquality = 0x00;
constexpr std::uint8_t kRangeAsc = 0x01;
constexpr std::uint8_t kEdgeEquality = 0x02;
constexpr std::uint8_t kEdgeRangeAsc = 0x03;
constexpr std::uint8_t kEdgeLabel = 0x04;
constexpr std::uint8_t kRangeDesc = 0x05;
constexpr std::uint8_t kEdgeRangeDesc = 0x06;
constexpr std::uint8_t kGlobalEdgeEquality = 0x08;
constexpr std::uint8_t kGlobalEdgeRangeAsc = 0x09;
constexpr std::uint8_t kGlobalEdgeRangeDesc = 0x0A;
constexpr std::uint8_t kEdgeLabelNeighbor = 0x10;

bool is_unassigned_family(std::uint8_t b) { return b >= 0x07 && b <= 0xFE; }

std::expected<EdgeDirection, EncodingError> parse_edge_direction(std::uint8_t b) {
  if (b > 1) return std::unexpected(EncodingError::invalid_edge_index_direction(b));
  return static_cast<EdgeDirection>(b);
}

// The family check of the single key type parsers: they name the family by
// its debug name.
std::expected<void, EncodingError> check_family(std::uint8_t b) {
  if (b == kFamilyPropertyIndex) return {};
  if (is_unassigned_family(b)) return std::unexpected(EncodingError::invalid_key_prefix(b));
  return std::unexpected(EncodingError::custom(
      fmt::format("expected PropertyIndex key prefix, got {}", debug_name(*key_prefix_from_byte(b)))));
}

std::expected<IndexPrefix, EncodingError> fixed_head(base::ByteView bytes, std::size_t length,
                                                     IndexPrefix::Variant expected, std::string_view name) {
  if (bytes.size() < length) return std::unexpected(EncodingError::buffer_too_short(length, bytes.size()));
  if (bytes.size() > length) {
    return std::unexpected(
        EncodingError::invalid_index_key(fmt::format("expected {} bytes, got {}", length, bytes.size())));
  }
  QUARN_TRY(check_family(bytes[0]));
  const IndexPrefix prefix = QUARN_TRY(IndexPrefix::from_slice(bytes));
  if (prefix.variant() != expected) {
    return std::unexpected(
        EncodingError::custom(fmt::format("expected {} index prefix, got {}", name, prefix.debug())));
  }
  return prefix;
}

std::expected<IndexPrefix, EncodingError> range_head(base::ByteView bytes, std::size_t min_length,
                                                     IndexPrefix::Variant expected, std::string_view message) {
  if (bytes.size() < min_length) return std::unexpected(EncodingError::buffer_too_short(min_length, bytes.size()));
  QUARN_TRY(check_family(bytes[0]));
  const IndexPrefix prefix = QUARN_TRY(IndexPrefix::from_slice(bytes));
  if (prefix.variant() != expected) return std::unexpected(EncodingError::invalid_index_key(std::string(message)));
  return prefix;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_at(base::ByteView bytes, std::size_t at) {
  std::array<std::uint8_t, N> out;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
  return out;
}

void put_hash(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> hash) {
  out.insert(out.end(), hash.begin(), hash.end());
}

const RangeValueMessages kGlobalEdgeMessages{"descending global edge range value missing terminator",
                                             "invalid descending global edge range value escape"};

}  // namespace

std::expected<IndexPrefix, EncodingError> IndexPrefix::from_slice(base::ByteView bytes) {
  if (bytes.size() < 2) return std::unexpected(EncodingError::buffer_too_short(2, bytes.size()));
  const std::uint8_t family = bytes[0];
  if (family != kFamilyPropertyIndex) {
    if (is_unassigned_family(family)) return std::unexpected(EncodingError::invalid_key_prefix(family));
    return std::unexpected(EncodingError::invalid_key(
        fmt::format("expected PropertyIndex key prefix ({:#04x}), got {:#04x}", kFamilyPropertyIndex, family)));
  }
  const std::uint8_t kind = bytes[1];
  switch (kind) {
    case kEquality: return equality();
    case kRangeAsc: return range(RangeIndexDirection::Asc);
    case kRangeDesc: return range(RangeIndexDirection::Desc);
    case kEdgeEquality: return edge_equality();
    case kEdgeLabel: return edge_label();
    case kGlobalEdgeEquality: return global_edge_equality();
    case kGlobalEdgeRangeAsc: return global_edge_range(RangeIndexDirection::Asc);
    case kGlobalEdgeRangeDesc: return global_edge_range(RangeIndexDirection::Desc);
    case kEdgeRangeAsc:
    case kEdgeRangeDesc:
    case kEdgeLabelNeighbor: {
      if (bytes.size() < 3) return std::unexpected(EncodingError::buffer_too_short(3, bytes.size()));
      const EdgeDirection direction = QUARN_TRY(parse_edge_direction(bytes[2]));
      if (kind == kEdgeLabelNeighbor) return edge_label_neighbor(direction);
      return edge_range(static_cast<EdgeRangeIndexDirection>(kind), direction);
    }
    default: return std::unexpected(EncodingError::invalid_index_prefix(kind));
  }
}

std::string IndexPrefix::debug() const {
  switch (variant_) {
    case Variant::Equality: return "Equality";
    case Variant::Range: return fmt::format("Range({})", debug_name(range_));
    case Variant::EdgeEquality: return "EdgeEquality";
    case Variant::EdgeLabel: return "EdgeLabel";
    case Variant::EdgeLabelNeighbor: return fmt::format("EdgeLabelNeighbor({})", debug_name(direction_));
    case Variant::EdgeRange:
      return fmt::format("EdgeRange({}, {})", debug_name(edge_range_), debug_name(direction_));
    case Variant::GlobalEdgeEquality: return "GlobalEdgeEquality";
    case Variant::GlobalEdgeRange: return fmt::format("GlobalEdgeRange({})", debug_name(range_));
  }
  return "";
}

// ---- Equality

void EqualityIndexKey::encode_into(std::vector<std::uint8_t>& out) const {
  out.push_back(kFamilyPropertyIndex);
  out.push_back(kEquality);
  put_hash(out, name_hash);
  put_hash(out, value_hash);
}

std::expected<EqualityIndexKey, EncodingError> EqualityIndexKey::parse_from_slice(base::ByteView bytes) {
  QUARN_TRY(fixed_head(bytes, kLength, IndexPrefix::Variant::Equality, "Equality"));
  return EqualityIndexKey{array_at<4>(bytes, 2), array_at<8>(bytes, 6)};
}

// ---- Range

std::size_t RangeIndexKey::encoded_len() const {
  return 2 + 4 + ordered_value_length(order == RangeIndexDirection::Desc, base::as_bytes(value)) + 8;
}

void RangeIndexKey::encode_into(std::vector<std::uint8_t>& out) const {
  out.push_back(kFamilyPropertyIndex);
  out.push_back(node_range_kind(order));
  put_hash(out, name_hash);
  put_ordered_value(out, order == RangeIndexDirection::Desc, base::as_bytes(value));
  put_be(out, node_id);
}

std::expected<RangeIndexKey, EncodingError> RangeIndexKey::parse_from_slice(base::ByteView bytes) {
  const IndexPrefix prefix =
      QUARN_TRY(range_head(bytes, kMinLength, IndexPrefix::Variant::Range, "expected range index key"));
  const bool descending = prefix.range_direction() == RangeIndexDirection::Desc;
  const auto text = QUARN_TRY(decode_range_value(descending, bytes.subspan(6, bytes.size() - 14)));
  const std::uint64_t node = QUARN_TRY(read_u64(bytes, bytes.size() - 8));
  return RangeIndexKey{array_at<4>(bytes, 2), std::string(text.view()), node, prefix.range_direction()};
}

// ---- Edge equality

void EdgeEqualityIndexKey::encode_into(std::vector<std::uint8_t>& out) const {
  out.push_back(kFamilyPropertyIndex);
  out.push_back(kEdgeEquality);
  out.push_back(static_cast<std::uint8_t>(direction));
  put_be(out, node_id);
  put_hash(out, name_hash);
  put_hash(out, value_hash);
}

std::expected<EdgeEqualityIndexKey, EncodingError> EdgeEqualityIndexKey::parse_from_slice(base::ByteView bytes) {
  QUARN_TRY(fixed_head(bytes, kLength, IndexPrefix::Variant::EdgeEquality, "EdgeEquality"));
  const EdgeDirection direction = QUARN_TRY(parse_edge_direction(bytes[2]));
  return EdgeEqualityIndexKey{direction, load_be<std::uint64_t>(bytes.data() + 3), array_at<4>(bytes, 11),
                              array_at<8>(bytes, 15)};
}

// ---- Edge range

std::size_t EdgeRangeIndexKey::encoded_len() const {
  return 15 + ordered_value_length(order == EdgeRangeIndexDirection::Desc, base::as_bytes(value)) + 8;
}

void EdgeRangeIndexKey::encode_into(std::vector<std::uint8_t>& out) const {
  out.push_back(kFamilyPropertyIndex);
  out.push_back(static_cast<std::uint8_t>(order));
  out.push_back(static_cast<std::uint8_t>(direction));
  put_be(out, node_id);
  put_hash(out, name_hash);
  put_ordered_value(out, order == EdgeRangeIndexDirection::Desc, base::as_bytes(value));
  put_be(out, edge_id);
}

std::expected<EdgeRangeIndexKey, EncodingError> EdgeRangeIndexKey::parse_from_slice(base::ByteView bytes) {
  const IndexPrefix prefix =
      QUARN_TRY(range_head(bytes, kMinLength, IndexPrefix::Variant::EdgeRange, "expected edge range index key"));
  const bool descending = prefix.edge_range_direction() == EdgeRangeIndexDirection::Desc;
  const auto text = QUARN_TRY(decode_range_value(descending, bytes.subspan(15, bytes.size() - 23)));
  const std::uint64_t edge = QUARN_TRY(read_u64(bytes, bytes.size() - 8));
  return EdgeRangeIndexKey{prefix.edge_range_direction(), prefix.edge_direction(),
                           load_be<std::uint64_t>(bytes.data() + 3), array_at<4>(bytes, 11),
                           std::string(text.view()), edge};
}

// ---- Edge label

void EdgeLabelKey::encode_into(std::vector<std::uint8_t>& out) const {
  out.push_back(kFamilyPropertyIndex);
  out.push_back(kEdgeLabel);
  put_hash(out, label_hash);
}

std::expected<EdgeLabelKey, EncodingError> EdgeLabelKey::parse_from_slice(base::ByteView bytes) {
  QUARN_TRY(fixed_head(bytes, kLength, IndexPrefix::Variant::EdgeLabel, "EdgeLabel"));
  return EdgeLabelKey{array_at<8>(bytes, 2)};
}

// ---- Edge label neighbour

void EdgeLabelNeighborKey::encode_into(std::vector<std::uint8_t>& out) const {
  out.push_back(kFamilyPropertyIndex);
  out.push_back(kEdgeLabelNeighbor);
  out.push_back(static_cast<std::uint8_t>(direction));
  put_be(out, node_id);
  put_hash(out, label_hash);
}

std::expected<EdgeLabelNeighborKey, EncodingError> EdgeLabelNeighborKey::parse_from_slice(base::ByteView bytes) {
  const IndexPrefix prefix =
      QUARN_TRY(fixed_head(bytes, kLength, IndexPrefix::Variant::EdgeLabelNeighbor, "EdgeLabelNeighbor"));
  return EdgeLabelNeighborKey{prefix.edge_direction(), load_be<std::uint64_t>(bytes.data() + 3),
                              array_at<8>(bytes, 11)};
}

// ---- Global edge equality

void GlobalEdgeEqualityIndexKey::encode_into(std::vector<std::uint8_t>& out) const {
  out.push_back(kFamilyPropertyIndex);
  out.push_back(kGlobalEdgeEquality);
  put_hash(out, name_hash);
  put_hash(out, value_hash);
}

std::expected<GlobalEdgeEqualityIndexKey, EncodingError> GlobalEdgeEqualityIndexKey::parse_from_slice(
    base::ByteView bytes) {
  QUARN_TRY(fixed_head(bytes, kLength, IndexPrefix::Variant::GlobalEdgeEquality, "GlobalEdgeEquality"));
  return GlobalEdgeEqualityIndexKey{array_at<4>(bytes, 2), array_at<8>(bytes, 6)};
}

// ---- Global edge range

std::size_t GlobalEdgeRangeIndexKey::encoded_len() const {
  return 2 + 4 + ordered_value_length(order == RangeIndexDirection::Desc, base::as_bytes(value)) + 8;
}

void GlobalEdgeRangeIndexKey::encode_into(std::vector<std::uint8_t>& out) const {
  out.push_back(kFamilyPropertyIndex);
  out.push_back(global_edge_range_kind(order));
  put_hash(out, name_hash);
  put_ordered_value(out, order == RangeIndexDirection::Desc, base::as_bytes(value));
  put_be(out, edge_id);
}

std::expected<GlobalEdgeRangeIndexKey, EncodingError> GlobalEdgeRangeIndexKey::parse_from_slice(
    base::ByteView bytes) {
  const IndexPrefix prefix = QUARN_TRY(range_head(bytes, kMinLength, IndexPrefix::Variant::GlobalEdgeRange,
                                                  "expected global edge range index key"));
  const bool descending = prefix.range_direction() == RangeIndexDirection::Desc;
  const auto text =
      QUARN_TRY(decode_range_value(descending, bytes.subspan(6, bytes.size() - 14), kGlobalEdgeMessages));
  const std::uint64_t edge = QUARN_TRY(read_u64(bytes, bytes.size() - 8));
  return GlobalEdgeRangeIndexKey{array_at<4>(bytes, 2), std::string(text.view()), edge, prefix.range_direction()};
}

// ---- IndexKey

std::size_t IndexKey::encoded_len() const {
  return std::visit([](const auto& k) { return k.encoded_len(); }, key_);
}

void IndexKey::encode_into(std::vector<std::uint8_t>& out) const {
  std::visit([&](const auto& k) { k.encode_into(out); }, key_);
}

namespace {

template <typename K>
std::expected<IndexKey, EncodingError> parse_as(base::ByteView bytes) {
  auto key = K::parse_from_slice(bytes);
  if (!key) return std::unexpected(std::move(key).error());
  return IndexKey(std::move(key).value());
}

}  // namespace

std::expected<IndexKey, EncodingError> IndexKey::parse_from_slice(base::ByteView bytes) {
  const IndexPrefix prefix = QUARN_TRY(IndexPrefix::from_slice(bytes));
  using V = IndexPrefix::Variant;
  switch (prefix.variant()) {
    case V::Equality: return parse_as<EqualityIndexKey>(bytes);
    case V::Range: return parse_as<RangeIndexKey>(bytes);
    case V::EdgeEquality: return parse_as<EdgeEqualityIndexKey>(bytes);
    case V::EdgeLabel: return parse_as<EdgeLabelKey>(bytes);
    case V::EdgeLabelNeighbor: return parse_as<EdgeLabelNeighborKey>(bytes);
    case V::EdgeRange: return parse_as<EdgeRangeIndexKey>(bytes);
    case V::GlobalEdgeEquality: return parse_as<GlobalEdgeEqualityIndexKey>(bytes);
    case V::GlobalEdgeRange: return parse_as<GlobalEdgeRangeIndexKey>(bytes);
  }
  return std::unexpected(EncodingError::invalid_index_prefix(bytes[1]));
}

}  // namespace quarn::db::encoding::v1
