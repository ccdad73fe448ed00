// Keys of the declared secondary indexes (family 0x03).
//
// Every key starts with 0x03 and a kind byte. Names appear as their 4-byte
// hash, equality values and labels as their 8-byte hash, range values in
// their order-preserving form between the fixed head and the trailing id.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"
#include "db/encoding/v1/indexes/directions.h"
#include "db/encoding/v1/indexes/value_encoding.h"

namespace quarn::db::encoding::v1 {

// The kind of an index key.
class IndexPrefix {
 public:
  enum class Variant : std::uint8_t {
    Equality,
    Range,
    EdgeEquality,
    EdgeLabel,
    EdgeLabelNeighbor,
    EdgeRange,
    GlobalEdgeEquality,
    GlobalEdgeRange,
  };

  static IndexPrefix equality() { return IndexPrefix(Variant::Equality); }
  static IndexPrefix range(RangeIndexDirection order) {
    IndexPrefix p(Variant::Range);
    p.range_ = order;
    return p;
  }
  static IndexPrefix edge_equality() { return IndexPrefix(Variant::EdgeEquality); }
  static IndexPrefix edge_label() { return IndexPrefix(Variant::EdgeLabel); }
  static IndexPrefix edge_label_neighbor(EdgeDirection direction) {
    IndexPrefix p(Variant::EdgeLabelNeighbor);
    p.direction_ = direction;
    return p;
  }
  static IndexPrefix edge_range(EdgeRangeIndexDirection order, EdgeDirection direction) {
    IndexPrefix p(Variant::EdgeRange);
    p.edge_range_ = order;
    p.direction_ = direction;
    return p;
  }
  static IndexPrefix global_edge_equality() { return IndexPrefix(Variant::GlobalEdgeEquality); }
  static IndexPrefix global_edge_range(RangeIndexDirection order) {
    IndexPrefix p(Variant::GlobalEdgeRange);
    p.range_ = order;
    return p;
  }

  // Reads the first two bytes (three for kinds 0x03, 0x06 and 0x10).
  static std::expected<IndexPrefix, EncodingError> from_slice(base::ByteView bytes);

  Variant variant() const { return variant_; }
  RangeIndexDirection range_direction() const { return range_; }
  EdgeRangeIndexDirection edge_range_direction() const { return edge_range_; }
  EdgeDirection edge_direction() const { return direction_; }

  // E.g. Equality, Range(Desc), EdgeRange(Asc, Out).
  std::string debug() const;

  friend bool operator==(const IndexPrefix&, const IndexPrefix&) = default;

 private:
  explicit IndexPrefix(Variant v) : variant_(v) {}
  Variant variant_;
  RangeIndexDirection range_ = RangeIndexDirection::Asc;
  EdgeRangeIndexDirection edge_range_ = EdgeRangeIndexDirection::Asc;
  EdgeDirection direction_ = EdgeDirection::Out;
};

struct EqualityIndexKey {
  NameHash name_hash;
  ValueHash value_hash;

  static constexpr std::size_t kLength = 14;
  std::size_t encoded_len() const { return kLength; }
  void encode_into(std::vector<std::uint8_t>& out) const;
  static std::expected<EqualityIndexKey, EncodingError> parse_from_slice(base::ByteView bytes);
  friend bool operator==(const EqualityIndexKey&, const EqualityIndexKey&) = default;
};

struct RangeIndexKey {
  NameHash name_hash;
  std::string value;
  std::uint64_t node_id;
  RangeIndexDirection order;

  static constexpr std::size_t kMinLength = 14;
  std::size_t encoded_len() const;
  void encode_into(std::vector<std::uint8_t>& out) const;
  static std::expected<RangeIndexKey, EncodingError> parse_from_slice(base::ByteView bytes);
  friend bool operator==(const RangeIndexKey&, const RangeIndexKey&) = default;
};

struct EdgeEqualityIndexKey {
  EdgeDirection direction;
  std::uint64_t node_id;
  NameHash name_hash;
  ValueHash value_hash;

  static constexpr std::size_t kLength = 23;
  std::size_t encoded_len() const { return kLength; }
  void encode_into(std::vector<std::uint8_t>& out) const;
  static std::expected<EdgeEqualityIndexKey, EncodingError> parse_from_slice(base::ByteView bytes);
  friend bool operator==(const EdgeEqualityIndexKey&, const EdgeEqualityIndexKey&) = default;
};

struct EdgeRangeIndexKey {
  EdgeRangeIndexDirection order;
  EdgeDirection direction;
  std::uint64_t node_id;
  NameHash name_hash;
  std::string value;
  std::uint64_t edge_id;

  static constexpr std::size_t kMinLength = 23;
  std::size_t encoded_len() const;
  void encode_into(std::vector<std::uint8_t>& out) const;
  static std::expected<EdgeRangeIndexKey, EncodingError> parse_from_slice(base::ByteView bytes);
  friend bool operator==(const EdgeRangeIndexKey&, const EdgeRangeIndexKey&) = default;
};

struct EdgeLabelKey {
  ValueHash label_hash;

  static constexpr std::size_t kLength = 10;
  std::size_t encoded_len() const { return kLength; }
  void encode_into(std::vector<std::uint8_t>& out) const;
  static std::expected<EdgeLabelKey, EncodingError> parse_from_slice(base::ByteView bytes);
  friend bool operator==(const EdgeLabelKey&, const EdgeLabelKey&) = default;
};

struct EdgeLabelNeighborKey {
  EdgeDirection direction;
  std::uint64_t node_id;
  ValueHash label_hash;

  static constexpr std::size_t kLength = 19;
  std::size_t encoded_len() const { return kLength; }
  void encode_into(std::vector<std::uint8_t>& out) const;
  static std::expected<EdgeLabelNeighborKey, EncodingError> parse_from_slice(base::ByteView bytes);
  friend bool operator==(const EdgeLabelNeighborKey&, const EdgeLabelNeighborKey&) = default;
};

struct GlobalEdgeEqualityIndexKey {
  NameHash name_hash;
  ValueHash value_hash;

  static constexpr std::size_t kLength = 14;
  std::size_t encoded_len() const { return kLength; }
  void encode_into(std::vector<std::uint8_t>& out) const;
  static std::expected<GlobalEdgeEqualityIndexKey, EncodingError> parse_from_slice(base::ByteView bytes);
  friend bool operator==(const GlobalEdgeEqualityIndexKey&, const GlobalEdgeEqualityIndexKey&) = default;
};

struct GlobalEdgeRangeIndexKey {
  NameHash name_hash;
  std::string value;
  std::uint64_t edge_id;
  RangeIndexDirection order;

  static constexpr std::size_t kMinLength = 14;
  std::size_t encoded_len() const;
  void encode_into(std::vector<std::uint8_t>& out) const;
  static std::expected<GlobalEdgeRangeIndexKey, EncodingError> parse_from_slice(base::ByteView bytes);
  friend bool operator==(const GlobalEdgeRangeIndexKey&, const GlobalEdgeRangeIndexKey&) = default;
};

// One index key: exactly one of the eight key types, in IndexPrefix order.
class IndexKey {
 public:
  using Variant = std::variant<EqualityIndexKey, RangeIndexKey, EdgeEqualityIndexKey, EdgeLabelKey,
                               EdgeLabelNeighborKey, EdgeRangeIndexKey, GlobalEdgeEqualityIndexKey,
                               GlobalEdgeRangeIndexKey>;

  template <typename K>
  IndexKey(K key) : key_(std::move(key)) {}

  const Variant& get() const { return key_; }
  std::size_t encoded_len() const;
  void encode_into(std::vector<std::uint8_t>& out) const;
  static std::expected<IndexKey, EncodingError> parse_from_slice(base::ByteView bytes);

  friend bool operator==(const IndexKey&, const IndexKey&) = default;

 private:
  Variant key_;
};

}  // namespace quarn::db::encoding::v1
