// The binary form in which stored document values reach the document
// store: a type code byte, then its payload.
//
//   0 text (VInt length, UTF-8)   1 u64 LE   2 i64 LE   3 facet as text
//   4 bytes (VInt length)         5 date nanoseconds LE
//   6 f64: LE image of the bits b (sign set: !b; else b with the sign set)
//   7 extended: one code byte; 0 pre-tokenized string (its binary form)
//   9 bool (1 byte)   10 IP address (128-bit number LE)   11 null
//   12 array: VInt count, then each element
//   13 object: VInt of twice the entry count, then key (as text) and value
//
// A document record is the VInt count of the document's stored field
// values, then per value its field id (u32 LE) and the value; a top-level
// pre-tokenized string is written as text of its text alone.
//
// Thread-safety: a serializer is thread-compatible and borrows its writer.
#pragma once

#include <cstdint>
#include <variant>

#include "orvane/common/binary.h"
#include "orvane/schema/compact_doc.h"

namespace orvane {

class Schema;

namespace binary_code {
inline constexpr std::uint8_t kText = 0;
inline constexpr std::uint8_t kU64 = 1;
inline constexpr std::uint8_t kI64 = 2;
inline constexpr std::uint8_t kFacet = 3;
inline constexpr std::uint8_t kBytes = 4;
inline constexpr std::uint8_t kDate = 5;
inline constexpr std::uint8_t kF64 = 6;
inline constexpr std::uint8_t kExtended = 7;
inline constexpr std::uint8_t kBool = 9;
inline constexpr std::uint8_t kIpAddr = 10;
inline constexpr std::uint8_t kNull = 11;
inline constexpr std::uint8_t kArray = 12;
inline constexpr std::uint8_t kObject = 13;
inline constexpr std::uint8_t kExtendedPreTokStr = 0;
}  // namespace binary_code

// "Unexpected number of entries written to serializer, expected {} entries,
// got {} entries" (kind Other).
IoError unexpected_entry_count(std::uint64_t expected, std::uint64_t got);

class BinaryValueSerializer {
 public:
  explicit BinaryValueSerializer(Write& writer) : writer_(&writer) {}

  template <Value V>
  IoResult<void> serialize_value(const V& value);
  IoResult<void> serialize_leaf(const ReferenceValueLeaf& leaf);
  IoResult<void> write_type_code(std::uint8_t code);
  IoResult<void> serialize_str(std::string_view text);
  Write& writer() { return *writer_; }

 private:
  Write* writer_;
};

// Writes the elements of an array after its count; end() checks that the
// count was kept.
class BinaryArraySerializer {
 public:
  static IoResult<BinaryArraySerializer> begin(BinaryValueSerializer& out, std::uint64_t count);
  template <Value V>
  IoResult<void> serialize_element(const V& value) {
    ++written_;
    return out_->serialize_value(value);
  }
  IoResult<void> end() const;

 private:
  BinaryArraySerializer(BinaryValueSerializer& out, std::uint64_t expected) : out_(&out), expected_(expected) {}
  BinaryValueSerializer* out_;
  std::uint64_t expected_;
  std::uint64_t written_ = 0;
};

// Writes key and value per entry after twice the entry count; end() checks
// the entries and the items (keys and values).
class BinaryObjectSerializer {
 public:
  static IoResult<BinaryObjectSerializer> begin(BinaryValueSerializer& out, std::uint64_t entries);
  template <Value V>
  IoResult<void> serialize_entry(std::string_view key, const V& value) {
    if (auto r = out_->serialize_str(key); !r) return r;
    ++items_;
    ++entries_written_;
    if (auto r = out_->serialize_value(value); !r) return r;
    ++items_;
    return {};
  }
  IoResult<void> end() const;

 private:
  BinaryObjectSerializer(BinaryValueSerializer& out, std::uint64_t expected) : out_(&out), expected_(expected) {}
  BinaryValueSerializer* out_;
  std::uint64_t expected_;
  std::uint64_t entries_written_ = 0;
  std::uint64_t items_ = 0;
};

template <Value V>
IoResult<void> BinaryValueSerializer::serialize_value(const V& value) {
  auto view = value.as_value();
  if (auto* leaf = std::get_if<0>(&view)) return serialize_leaf(*leaf);
  if (auto* array = std::get_if<1>(&view)) {
    std::uint64_t count = 0;
    for (auto counting = *array; counting.next();) ++count;
    if (auto r = write_type_code(binary_code::kArray); !r) return r;
    auto serializer = BinaryArraySerializer::begin(*this, count);
    if (!serializer) return std::unexpected(std::move(serializer).error());
    while (auto element = array->next()) {
      if (auto r = serializer->serialize_element(*element); !r) return r;
    }
    return serializer->end();
  }
  auto& object = std::get<2>(view);
  std::uint64_t count = 0;
  for (auto counting = object; counting.next();) ++count;
  if (auto r = write_type_code(binary_code::kObject); !r) return r;
  auto serializer = BinaryObjectSerializer::begin(*this, count);
  if (!serializer) return std::unexpected(std::move(serializer).error());
  while (auto entry = object.next()) {
    if (auto r = serializer->serialize_entry(entry->first, entry->second); !r) return r;
  }
  return serializer->end();
}

// Appends the record of the document's stored field values.
IoResult<void> serialize_document(const Schema& schema, const CompactDoc& doc, Write& writer);

}  // namespace orvane
