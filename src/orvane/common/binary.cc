#include "orvane/common/binary.h"

#include "base/try.h"
#include "json/utf8.h"

namespace orvane {

namespace qb = quarn::base;

std::size_t VInt::serialize_into(std::span<std::uint8_t, 10> buffer) const {
  return qb::encode_stopbit_varint(value, buffer);
}

void VInt::serialize_into_vec(std::vector<std::uint8_t>& out) const {
  std::uint8_t raw[qb::kMaxVarintSize64];
  const std::size_t n = serialize_into(raw);
  out.insert(out.end(), raw, raw + n);
}

void serialize_vint_u128(uint128 value, std::vector<std::uint8_t>& out) {
  qb::ByteWriter writer(std::move(out));
  qb::put_stopbit_varint_u128(writer, value);
  out = std::move(writer).take();
}

IoResult<std::pair<std::uint32_t, std::size_t>> read_u32_vint_no_advance(ByteView data) {
  ByteReader reader(data);
  auto value = qb::read_stopbit_varint_u32(reader);
  if (!value) return invalid_data(std::string(kInvalidVInt32));
  return std::pair{*value, reader.position()};
}

IoResult<std::uint32_t> read_u32_vint(ByteView& data) {
  auto [value, used] = QUARN_TRY(read_u32_vint_no_advance(data));
  data = data.subspan(used);
  return value;
}

IoResult<std::uint32_t> read_u32_vint(OwnedBytes& data) {
  auto [value, used] = QUARN_TRY(read_u32_vint_no_advance(data.as_slice()));
  data.advance(used);
  return value;
}

namespace detail {

IoResult<std::uint64_t> read_vint(ByteReader& reader) {
  auto value = qb::read_stopbit_varint_u64(reader);
  if (value) return *value;
  if (value.error().kind == qb::DecodeErrorKind::UnexpectedEnd) return invalid_data(std::string(kVIntEndOfBuffer));
  return invalid_data(std::string(kInvalidVInt64));
}

IoResult<ByteView> read_counted_bytes(ByteReader& reader) {
  const std::uint64_t length = QUARN_TRY(read_vint(reader));
  if (length > reader.remaining()) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  auto bytes = reader.read_bytes(static_cast<std::size_t>(length));
  return *bytes;
}

}  // namespace detail

IoResult<void> BinarySerializable<VInt>::serialize(VInt value, Write& writer) {
  std::uint8_t raw[qb::kMaxVarintSize64];
  const std::size_t n = value.serialize_into(raw);
  return writer.write_all(ByteView(raw, n));
}

IoResult<VInt> BinarySerializable<VInt>::deserialize(ByteReader& reader) {
  const std::uint64_t value = QUARN_TRY(detail::read_vint(reader));
  return VInt{value};
}

IoResult<void> BinarySerializable<VIntU128>::serialize(VIntU128 value, Write& writer) {
  std::vector<std::uint8_t> out;
  serialize_vint_u128(value.value, out);
  return writer.write_all(out);
}

IoResult<VIntU128> BinarySerializable<VIntU128>::deserialize(ByteReader& reader) {
  auto value = qb::read_stopbit_varint_u128(reader);
  if (value) return VIntU128{*value};
  if (value.error().kind == qb::DecodeErrorKind::UnexpectedEnd) return invalid_data(std::string(kVIntEndOfBuffer));
  return invalid_data("Corrupted data. Invalid VInt 128");
}

IoResult<void> BinarySerializable<std::string_view>::serialize(std::string_view text, Write& writer) {
  QUARN_TRY(BinarySerializable<VInt>::serialize(VInt{text.size()}, writer));
  return writer.write_all(qb::as_bytes(text));
}

IoResult<std::string> BinarySerializable<std::string>::deserialize(ByteReader& reader) {
  const std::uint64_t length = QUARN_TRY(detail::read_vint(reader));
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, reader.remaining()));
  const ByteView bytes = *reader.read_bytes(taken);
  std::string text(qb::as_string_view(bytes));
  if (quarn::json::first_invalid_utf8(text) != quarn::json::kAllValidUtf8) {
    return invalid_data("stream did not contain valid UTF-8");
  }
  return text;
}

IoResult<void> BinarySerializable<std::vector<std::uint8_t>>::serialize(const std::vector<std::uint8_t>& bytes,
                                                                        Write& writer) {
  QUARN_TRY(BinarySerializable<VInt>::serialize(VInt{bytes.size()}, writer));
  return writer.write_all(bytes);
}

IoResult<std::vector<std::uint8_t>> BinarySerializable<std::vector<std::uint8_t>>::deserialize(
    ByteReader& reader) {
  const ByteView bytes = QUARN_TRY(detail::read_counted_bytes(reader));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace orvane
