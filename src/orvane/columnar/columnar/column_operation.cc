#include "orvane/columnar/columnar/column_operation.h"

#include <bit>
#include <cstring>

#include "base/program_fault.h"

namespace orvane {

namespace qb = quarn::base;

namespace {

constexpr std::uint8_t kNewDocKind = 0;
constexpr std::uint8_t kValueKind = 1;

std::size_t write_short(std::uint64_t value, std::uint8_t* out) {
  std::size_t n = 0;
  while (value != 0) {
    out[n++] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return n;
}

std::uint64_t read_short(qb::ByteView bytes, std::size_t max_len) {
  qb::check_invariant(bytes.size() <= max_len, "column operation: number payload too long");
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Writes the payload after the metadata byte; returns its length.
std::size_t write_payload(const NumericalValue& value, std::uint8_t* out) {
  out[0] = to_code(value.numerical_type());
  if (const auto* i = std::get_if<std::int64_t>(&value.value)) {
    const auto zigzag = (static_cast<std::uint64_t>(*i) << 1) ^ static_cast<std::uint64_t>(*i >> 63);
    return 1 + write_short(zigzag, out + 1);
  }
  if (const auto* u = std::get_if<std::uint64_t>(&value.value)) return 1 + write_short(*u, out + 1);
  const auto bits = std::bit_cast<std::uint64_t>(std::get<double>(value.value));
  for (std::size_t i = 0; i < 8; ++i) out[1 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return 9;
}
std::size_t write_payload(bool value, std::uint8_t* out) {
  out[0] = value ? 1 : 0;
  return 1;
}
std::size_t write_payload(const Ipv6Addr& value, std::uint8_t* out) {
  std::memcpy(out, value.octets.data(), 16);
  return 16;
}
std::size_t write_payload(UnorderedId value, std::uint8_t* out) { return write_short(value.id, out); }

template <typename V>
struct PayloadReader;

template <>
struct PayloadReader<NumericalValue> {
  static NumericalValue read(qb::ByteView payload) {
    qb::check_invariant(!payload.empty(), "column operation: numerical value without its type");
    const auto type = numerical_type_try_from_code(payload[0]);
    qb::check_invariant(type.has_value(), "column operation: invalid numerical type code");
    const std::uint64_t raw = read_short(payload.subspan(1), 8);
    switch (*type) {
      case NumericalType::I64:
        return NumericalValue::i64(static_cast<std::int64_t>((raw >> 1) ^ (0 - (raw & 1))));
      case NumericalType::U64:
        return NumericalValue::u64(raw);
      case NumericalType::F64:
        return NumericalValue::f64(std::bit_cast<double>(raw));
    }
    qb::program_fault("column operation: invalid numerical type code");
  }
};
template <>
struct PayloadReader<bool> {
  static bool read(qb::ByteView payload) {
    qb::check_invariant(!payload.empty(), "column operation: bool value without its byte");
    return payload[0] == 1;
  }
};
template <>
struct PayloadReader<Ipv6Addr> {
  static Ipv6Addr read(qb::ByteView payload) {
    qb::check_invariant(payload.size() >= 16, "column operation: address shorter than 16 bytes");
    Ipv6Addr addr;
    std::memcpy(addr.octets.data(), payload.data(), 16);
    return addr;
  }
};
template <>
struct PayloadReader<UnorderedId> {
  static UnorderedId read(qb::ByteView payload) { return UnorderedId{static_cast<std::uint32_t>(read_short(payload, 4))}; }
};

}  // namespace

template <typename V>
EncodedOperation serialize_operation(const ColumnOperation<V>& operation) {
  EncodedOperation out;
  std::size_t len = 0;
  std::uint8_t kind = kNewDocKind;
  if (const auto* doc = std::get_if<NewDoc>(&operation)) {
    len = write_short(doc->row, out.bytes.data() + 1);
  } else {
    kind = kValueKind;
    len = write_payload(std::get<V>(operation), out.bytes.data() + 1);
  }
  out.bytes[0] = static_cast<std::uint8_t>(kind << 6 | len);
  out.len = 1 + len;
  return out;
}

template <typename V>
std::optional<ColumnOperation<V>> deserialize_operation(qb::ByteView& cursor) {
  if (cursor.empty()) return std::nullopt;
  const std::uint8_t meta = cursor[0];
  const std::uint8_t kind = meta >> 6;
  const std::size_t len = meta & 0x3F;
  qb::check_invariant(kind <= kValueKind, "Invalid op metadata byte");
  qb::check_invariant(len <= cursor.size() - 1, "column operation: payload runs past the end of the list");
  const qb::ByteView payload = cursor.subspan(1, len);
  cursor = cursor.subspan(1 + len);
  if (kind == kNewDocKind) return ColumnOperation<V>(NewDoc{static_cast<std::uint32_t>(read_short(payload, 4))});
  return ColumnOperation<V>(PayloadReader<V>::read(payload));
}

#define ORVANE_COLUMN_OPERATION(V)                                                      \
  template EncodedOperation serialize_operation<V>(const ColumnOperation<V>&);          \
  template std::optional<ColumnOperation<V>> deserialize_operation<V>(qb::ByteView&);
ORVANE_COLUMN_OPERATION(NumericalValue)
ORVANE_COLUMN_OPERATION(bool)
ORVANE_COLUMN_OPERATION(Ipv6Addr)
ORVANE_COLUMN_OPERATION(UnorderedId)
#undef ORVANE_COLUMN_OPERATION

}  // namespace orvane
