#include "db/encoding/v1/values/graph_values.h"

#include <fmt/format.h>

#include <limits>

#include "base/program_fault.h"
#include "base/try.h"
#include "db/encoding/v1/byte_io.h"

namespace quarn::db::encoding::v1 {

namespace {

std::uint32_t checked_side_length(const IdSetCodec& codec, const char* side) {
  if (codec.encoded_size() > std::numeric_limits<std::uint32_t>::max()) {
    base::program_fault(fmt::format("{} edge bitmap exceeds u32 length prefix", side));
  }
  return static_cast<std::uint32_t>(codec.encoded_size());
}

std::expected<IdSet, EncodingError> read_side(base::ByteView bytes) {
  auto set = IdSetCodec::read(bytes);
  if (!set) return std::unexpected(id_set_decode_error(set.error()));
  return std::move(set).value();
}

}  // namespace

base::Bytes encode_edges(const Edges& edges) {
  const IdSetCodec outgoing(edges.outgoing);
  const std::uint32_t s1 = checked_side_length(outgoing, "outgoing");
  const IdSetCodec incoming(edges.incoming);
  const std::uint32_t s2 = checked_side_length(incoming, "incoming");
  std::vector<std::uint8_t> out(9 + static_cast<std::size_t>(s1) + s2);
  std::uint8_t* p = out.data();
  p[0] = kEdgesEncodingType;
  store_le<std::uint32_t>(p + 1, s1);
  outgoing.write(p + 5);
  store_le<std::uint32_t>(p + 5 + s1, s2);
  incoming.write(p + 9 + s1);
  return base::Bytes(std::move(out));
}

std::expected<Edges, EncodingError> decode_edges(base::ByteView bytes) {
  if (bytes.empty()) return Edges{};
  std::size_t cursor = 0;
  const base::ByteView type = QUARN_TRY(take_slice(bytes, cursor, 1));
  if (type[0] != kEdgesEncodingType) {
    return std::unexpected(EncodingError::invalid_encoding_type(type[0]));
  }
  const base::ByteView l1_bytes = QUARN_TRY(take_slice(bytes, cursor, 4));
  const std::uint32_t l1 = load_le<std::uint32_t>(l1_bytes.data());
  const base::ByteView out_bytes = QUARN_TRY(take_slice(bytes, cursor, l1));
  Edges edges;
  edges.outgoing = QUARN_TRY(read_side(out_bytes));
  const base::ByteView l2_bytes = QUARN_TRY(take_slice(bytes, cursor, 4));
  const std::uint32_t l2 = load_le<std::uint32_t>(l2_bytes.data());
  const base::ByteView in_bytes = QUARN_TRY(take_slice(bytes, cursor, l2));
  edges.incoming = QUARN_TRY(read_side(in_bytes));
  return edges;
}

base::Bytes EdgeEndpointsValue::encode(std::uint64_t source, std::uint64_t target) {
  std::vector<std::uint8_t> out(16);
  store_be(out.data(), source);
  store_be(out.data() + 8, target);
  return base::Bytes(std::move(out));
}

std::expected<EdgeEndpointsValue, EncodingError> EdgeEndpointsValue::decode(base::ByteView bytes) {
  if (bytes.size() < 16) return std::unexpected(EncodingError::buffer_too_short(16, bytes.size()));
  return EdgeEndpointsValue{load_be<std::uint64_t>(bytes.data()),
                            load_be<std::uint64_t>(bytes.data() + 8)};
}

base::Bytes IdAllocationWatermarkValue::encode(std::uint64_t watermark) {
  std::vector<std::uint8_t> out(8);
  store_be(out.data(), watermark);
  return base::Bytes(std::move(out));
}

std::expected<std::uint64_t, EncodingError> IdAllocationWatermarkValue::decode(base::ByteView bytes) {
  if (bytes.size() != 8) {
    return std::unexpected(EncodingError::invalid_key(
        fmt::format("ID allocation watermark must be {} bytes, got {}", 8, bytes.size())));
  }
  return load_be<std::uint64_t>(bytes.data());
}

}  // namespace quarn::db::encoding::v1
