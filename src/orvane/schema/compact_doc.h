// The engine's document: (field, value) pairs whose values are trees of
// leaves, arrays and objects. Every payload lives in one byte buffer (the
// node data) and the top-level entries in one small vector of 7-byte
// addresses, so a document is two growable arrays however many values it
// holds.
//
// Node payloads by type id: 0 null and 9 bool none (the address is the
// value); 1 string, 6 facet, 7 bytes a VInt length and the bytes; 2 u64, 3
// i64, 4 f64 (IEEE bits), 5 date (nanoseconds) 8 bytes little-endian; 8 IP
// address 16 bytes, the 128-bit number little-endian; 10 pre-tokenized
// string its binary form; 11 object and 12 array a VInt byte length, then
// value addresses (type id byte, VInt address), key and value per entry.
//
// Documents are in-memory only: inconsistent node data is a program fault,
// while the array and object iterators end quietly at a malformed element.
//
// Thread-safety: thread-compatible; values borrow the document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/schema/field.h"
#include "orvane/schema/value.h"

namespace orvane {

namespace value_type_id {
inline constexpr std::uint8_t kNull = 0;
inline constexpr std::uint8_t kStr = 1;
inline constexpr std::uint8_t kU64 = 2;
inline constexpr std::uint8_t kI64 = 3;
inline constexpr std::uint8_t kF64 = 4;
inline constexpr std::uint8_t kDate = 5;
inline constexpr std::uint8_t kFacet = 6;
inline constexpr std::uint8_t kBytes = 7;
inline constexpr std::uint8_t kIpAddr = 8;
inline constexpr std::uint8_t kBool = 9;
inline constexpr std::uint8_t kPreTokStr = 10;
inline constexpr std::uint8_t kObject = 11;
inline constexpr std::uint8_t kArray = 12;
}  // namespace value_type_id

#pragma pack(push, 1)
struct FieldValueAddr {
  std::uint16_t field;
  std::uint8_t type_id;
  std::uint32_t addr;
};
#pragma pack(pop)
static_assert(sizeof(FieldValueAddr) == 7);

// Appends the VInt byte count and the bytes; answers their address (the
// node data's length before, cut to 32 bits).
std::uint32_t write_bytes_into(std::vector<std::uint8_t>& node_data, std::span<const std::uint8_t> bytes);

class CompactDocArrayIter;
class CompactDocObjectIter;

// A borrowed view of one value of a document.
class CompactDocValue {
 public:
  CompactDocValue(const std::vector<std::uint8_t>& node_data, std::uint8_t type_id, std::uint32_t addr)
      : node_data_(&node_data), type_id_(type_id), addr_(addr) {}
  std::uint8_t type_id() const { return type_id_; }
  std::uint32_t addr() const { return addr_; }
  ReferenceValue<CompactDocArrayIter, CompactDocObjectIter> as_value() const;

 private:
  const std::vector<std::uint8_t>* node_data_;
  std::uint8_t type_id_;
  std::uint32_t addr_;
};

class CompactDocArrayIter {
 public:
  CompactDocArrayIter(const std::vector<std::uint8_t>& node_data, std::span<const std::uint8_t> elements)
      : node_data_(&node_data), rest_(elements) {}
  std::optional<CompactDocValue> next();

 private:
  const std::vector<std::uint8_t>* node_data_;
  std::span<const std::uint8_t> rest_;
};

class CompactDocObjectIter {
 public:
  CompactDocObjectIter(const std::vector<std::uint8_t>& node_data, std::span<const std::uint8_t> entries)
      : node_data_(&node_data), rest_(entries) {}
  std::optional<std::pair<std::string_view, CompactDocValue>> next();

 private:
  const std::vector<std::uint8_t>* node_data_;
  std::span<const std::uint8_t> rest_;
};

class CompactDoc {
 public:
  // An empty document with room for 1024 bytes of node data.
  CompactDoc() : CompactDoc(with_capacity(1024)) {}
  static CompactDoc with_capacity(std::size_t bytes);

  // Each adds a top-level value for the field; a field id above 65535 stops
  // the process ("support only up to u16::MAX field ids").
  void add_u64(Field field, std::uint64_t value) { add_leaf(field, ReferenceValueLeaf(value)); }
  void add_i64(Field field, std::int64_t value) { add_leaf(field, ReferenceValueLeaf(value)); }
  void add_f64(Field field, double value) { add_leaf(field, ReferenceValueLeaf(value)); }
  void add_bool(Field field, bool value) { add_leaf(field, ReferenceValueLeaf(value)); }
  void add_date(Field field, DateTime value) { add_leaf(field, ReferenceValueLeaf(value)); }
  void add_text(Field field, std::string_view text) { add_leaf(field, ReferenceValueLeaf(text)); }
  void add_facet(Field field, const Facet& facet) { add_leaf(field, ReferenceValueLeaf(FacetStr{facet.encoded_str()})); }
  void add_bytes(Field field, std::span<const std::uint8_t> bytes) { add_leaf(field, ReferenceValueLeaf(BytesView{bytes})); }
  void add_ip_addr(Field field, const Ipv6Addr& addr) { add_leaf(field, ReferenceValueLeaf(addr)); }
  void add_pre_tokenized_text(Field field, PreTokenizedString value) {
    add_leaf(field, ReferenceValueLeaf(std::move(value)));
  }
  void add_leaf(Field field, const ReferenceValueLeaf& leaf);
  // Any value tree: arrays and objects are written after their members.
  void add_field_value(Field field, const OwnedValue& value);

  // Stores a leaf's payload; answers its type id and address.
  std::pair<std::uint8_t, std::uint32_t> add_value_leaf(const ReferenceValueLeaf& leaf);

  std::size_t len() const { return field_values_.size(); }
  const std::vector<std::uint8_t>& node_data() const { return node_data_; }
  const std::vector<FieldValueAddr>& field_value_addrs() const { return field_values_; }
  // (field, value) in the order added.
  std::pair<Field, CompactDocValue> field_value(std::size_t i) const;

 private:
  struct EmptyTag {};
  explicit CompactDoc(EmptyTag) {}
  std::pair<std::uint8_t, std::uint32_t> add_value(const OwnedValue& value);
  void push(Field field, std::pair<std::uint8_t, std::uint32_t> addr);

  std::vector<std::uint8_t> node_data_;
  std::vector<FieldValueAddr> field_values_;
};

}  // namespace orvane
