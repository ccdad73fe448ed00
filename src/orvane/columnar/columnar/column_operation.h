// The operations a column writer records in its arena list, and their bytes.
//
// An operation is a metadata byte (kind in bits 7-6: 0 NewDoc, 1 Value;
// payload length in bits 5-0) followed by the payload. Numbers are written in
// short form: little-endian without their high zero bytes (0 takes no byte).
//
// | operation           | payload                                          |
// |---------------------|--------------------------------------------------|
// | NewDoc(row)         | the row, short form                              |
// | numerical value     | type code (0 I64, 1 U64, 2 F64), then: I64 its   |
// |                     | zigzag form, U64 the value (both short form),    |
// |                     | F64 the 8 bytes of its bit pattern               |
// | bool                | 1 or 0                                           |
// | IPv6 address        | its 16 octets                                    |
// | unordered term id   | the id, short form                               |
//
// Only the writer fills these lists, so bytes that do not decode mean a
// corrupted arena: the decoders stop the process.
//
// Thread-safety: stateless functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "base/bytes.h"
#include "orvane/columnar/column_type.h"
#include "orvane/schema/ip_addr.h"

namespace orvane {

// A term's id in its column's dictionary, in order of first appearance.
struct UnorderedId {
  std::uint32_t id = 0;
  friend bool operator==(UnorderedId, UnorderedId) = default;
};

struct NewDoc {
  std::uint32_t row = 0;
  friend bool operator==(NewDoc, NewDoc) = default;
};

// V is NumericalValue, bool, Ipv6Addr or UnorderedId.
template <typename V>
using ColumnOperation = std::variant<NewDoc, V>;

// The largest operation: metadata, type code, 8 bytes; or an address.
inline constexpr std::size_t kMaxOperationLen = 17;

struct EncodedOperation {
  std::array<std::uint8_t, kMaxOperationLen> bytes{};
  std::size_t len = 0;
  quarn::base::ByteView view() const { return {bytes.data(), len}; }
};

template <typename V>
EncodedOperation serialize_operation(const ColumnOperation<V>& operation);

// Decodes the operation at the front of `cursor` and advances past it; none
// when no byte is left.
template <typename V>
std::optional<ColumnOperation<V>> deserialize_operation(quarn::base::ByteView& cursor);

}  // namespace orvane
