#include "db/encoding/v1/values/vector_values.h"

#include <fmt/format.h>

#include <bit>
#include <limits>

#include "db/encoding/v1/byte_io.h"
#include "db/encoding/v1/property/archive_format.h"

namespace quarn::db::encoding::v1 {

std::vector<std::uint64_t> decode_node_ids(base::ByteView bytes, std::size_t expected_count) {
  std::vector<std::uint64_t> ids;
  ids.reserve(std::min(expected_count, bytes.size() / 8));
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) ids.push_back(load_be<std::uint64_t>(bytes.data() + at));
  return ids;
}

std::expected<base::Bytes, EncodingError> encode_upper_neighbors(const std::vector<std::uint64_t>& ids) {
  if (ids.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(EncodingError::custom("upper-layer vector neighbor count exceeds u32"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(4 + 8 * ids.size());
  put_be(out, static_cast<std::uint32_t>(ids.size()));
  for (const std::uint64_t id : ids) put_be(out, id);
  return base::Bytes(std::move(out));
}

std::expected<std::vector<std::uint64_t>, EncodingError> decode_upper_neighbors(base::ByteView bytes) {
  const std::size_t n = bytes.size();
  if (n < 4) return std::unexpected(EncodingError::buffer_too_short(4, n));
  const std::size_t count = load_be<std::uint32_t>(bytes.data());
  const std::size_t expected = 4 + 8 * count;
  if (n != expected) return std::unexpected(EncodingError::buffer_too_short(expected, n));
  return decode_node_ids(bytes.subspan(4), count);
}

std::expected<Layer0Row, EncodingError> decode_layer0_neighbors_and_simhash(base::ByteView bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return Layer0Row{};
  Layer0Row row;
  if (bytes[0] == 0x12) {
    if (n < 5) return std::unexpected(EncodingError::buffer_too_short(5, n));
    const std::size_t count = load_be<std::uint32_t>(bytes.data() + 1);
    const std::size_t expected = 5 + 8 * count;
    if (n != expected) return std::unexpected(EncodingError::buffer_too_short(expected, n));
    row.ids = decode_node_ids(bytes.subspan(5), count);
    return row;
  }
  if (bytes[0] == 0x13) {
    if (n < 6) return std::unexpected(EncodingError::buffer_too_short(6, n));
    const std::uint8_t flags = bytes[1];
    if (flags > 1) {
      return std::unexpected(EncodingError::custom(fmt::format("Invalid layer-0 record flags: {:#04x}", flags)));
    }
    const std::size_t count = load_be<std::uint32_t>(bytes.data() + 2);
    std::size_t head = 6;
    if (flags == 1) {
      if (n < 14) return std::unexpected(EncodingError::buffer_too_short(14, n));
      row.simhash = load_le<std::uint64_t>(bytes.data() + 6);
      head = 14;
    }
    const std::size_t expected = head + 8 * count;
    if (n != expected) return std::unexpected(EncodingError::buffer_too_short(expected, n));
    row.ids = decode_node_ids(bytes.subspan(head), count);
    return row;
  }
  return std::unexpected(EncodingError::invalid_encoding_type(bytes[0]));
}

std::expected<std::uint64_t, EncodingError> decode_simhash(base::ByteView bytes) {
  if (bytes.size() != 8) return std::unexpected(EncodingError::buffer_too_short(8, bytes.size()));
  return load_le<std::uint64_t>(bytes.data());
}

std::expected<std::uint16_t, EncodingError> decode_entry_candidate_layer(base::ByteView bytes) {
  if (bytes.size() != 2) return std::unexpected(EncodingError::buffer_too_short(2, bytes.size()));
  return load_be<std::uint16_t>(bytes.data());
}

std::expected<std::pair<base::ByteView, base::ByteView>, EncodingError> split_item_parts(base::ByteView bytes,
                                                                                           std::size_t header_length) {
  if (bytes.size() < header_length) {
    return std::unexpected(EncodingError::buffer_too_short(header_length, bytes.size()));
  }
  return std::pair{bytes.first(header_length), bytes.subspan(header_length)};
}

base::Bytes encode_item_parts(base::ByteView header, base::ByteView payload) {
  std::vector<std::uint8_t> out;
  out.reserve(header.size() + payload.size());
  put_bytes(out, header);
  put_bytes(out, payload);
  return base::Bytes(std::move(out));
}

std::expected<base::Bytes, EncodingError> encode_metadata(const VectorIndexMetadata& m) {
  const std::pair<const char*, std::size_t> counts[] = {{"dimension", m.dimension},
                                                        {"m", m.m},
                                                        {"m0", m.m0},
                                                        {"ef_construction", m.ef_construction},
                                                        {"simhash_threshold", m.simhash_threshold}};
  for (const auto& [name, value] : counts) {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(EncodingError::custom(fmt::format("vector metadata {} {} exceeds u32", name, value)));
    }
  }
  archive::Writer w;
  const auto label = w.write_text(m.label);
  const auto property = w.write_text(m.property);
  w.pad(8);
  const std::size_t rec = w.reserve(kVectorMetadataRecordSize);
  w.put_string_form(rec, m.label, label);
  w.put_string_form(rec + 8, m.property, property);
  std::uint8_t* p = w.at(rec);
  store_le(p + 16, static_cast<std::uint32_t>(m.dimension));
  store_le(p + 20, static_cast<std::uint32_t>(m.m));
  store_le(p + 24, static_cast<std::uint32_t>(m.m0));
  store_le(p + 28, static_cast<std::uint32_t>(m.ef_construction));
  store_le(p + 32, std::bit_cast<std::uint32_t>(m.ml));
  store_le(p + 36, static_cast<std::uint32_t>(m.simhash_threshold));
  store_le(p + 40, std::bit_cast<std::uint32_t>(m.sampling_ratio));
  p[44] = m.adaptive ? 1 : 0;
  store_le(p + 48, std::bit_cast<std::uint32_t>(m.adaptive_failure_probability));
  p[56] = m.entry_point ? 1 : 0;
  store_le(p + 64, m.entry_point.value_or(0));
  store_le(p + 72, m.max_layer);
  store_le(p + 80, m.reserved);
  if (w.overflowed()) {
    return std::unexpected(EncodingError::custom("vector metadata text reaches 2^30 bytes"));
  }
  return base::Bytes(w.take());
}

std::expected<VectorIndexMetadata, EncodingError> decode_metadata(base::ByteView bytes) {
  if (bytes.empty()) return std::unexpected(EncodingError::custom("Empty metadata data"));
  const auto access_failed = [] {
    return std::unexpected(
        EncodingError::custom(fmt::format("Failed to access archived metadata: {}", archive::kFailureText)));
  };
  archive::Reader r(bytes);
  if (r.size() < kVectorMetadataRecordSize) return access_failed();
  const std::size_t rec = r.size() - kVectorMetadataRecordSize;
  auto saved = r.enter(rec, kVectorMetadataRecordSize, 8);
  if (!saved) return access_failed();
  auto label = r.read_string_form(rec);
  if (!label) return access_failed();
  auto property = r.read_string_form(rec + 8);
  if (!property) return access_failed();
  const std::uint8_t* p = r.at(rec);
  if (p[44] > 1 || p[56] > 1) return access_failed();
  VectorIndexMetadata m;
  m.label = std::move(*label);
  m.property = std::move(*property);
  m.dimension = load_le<std::uint32_t>(p + 16);
  m.m = load_le<std::uint32_t>(p + 20);
  m.m0 = load_le<std::uint32_t>(p + 24);
  m.ef_construction = load_le<std::uint32_t>(p + 28);
  m.ml = std::bit_cast<float>(load_le<std::uint32_t>(p + 32));
  m.simhash_threshold = load_le<std::uint32_t>(p + 36);
  m.sampling_ratio = std::bit_cast<float>(load_le<std::uint32_t>(p + 40));
  m.adaptive = p[44] == 1;
  m.adaptive_failure_probability = std::bit_cast<float>(load_le<std::uint32_t>(p + 48));
  if (p[56] == 1) m.entry_point = load_le<std::uint64_t>(p + 64);
  m.max_layer = load_le<std::uint16_t>(p + 72);
  m.reserved = load_le<std::uint64_t>(p + 80);
  return m;
}

}  // namespace quarn::db::encoding::v1
