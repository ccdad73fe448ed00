// Values of the vector index rows and the archived index metadata.
//
// Node id lists and neighbour lists are big-endian; a SimHash value is a
// little-endian u64. The metadata row is an archive whose last 88 bytes are
// the record (texts of label and property before it when longer than 8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"

namespace quarn::db::encoding::v1 {

// Consecutive big-endian ids; a trailing remainder under 8 bytes is ignored.
// `expected_count` only presizes the result.
std::vector<std::uint64_t> decode_node_ids(base::ByteView bytes, std::size_t expected_count);

// Count (u32 big-endian) and ids.
std::expected<base::Bytes, EncodingError> encode_upper_neighbors(const std::vector<std::uint64_t>& ids);
std::expected<std::vector<std::uint64_t>, EncodingError> decode_upper_neighbors(base::ByteView bytes);

struct Layer0Row {
  std::vector<std::uint64_t> ids;
  std::optional<std::uint64_t> simhash;

  friend bool operator==(const Layer0Row&, const Layer0Row&) = default;
};
std::expected<Layer0Row, EncodingError> decode_layer0_neighbors_and_simhash(base::ByteView bytes);

std::expected<std::uint64_t, EncodingError> decode_simhash(base::ByteView bytes);
std::expected<std::uint16_t, EncodingError> decode_entry_candidate_layer(base::ByteView bytes);

// The header and the payload of an item, as views of `bytes`.
std::expected<std::pair<base::ByteView, base::ByteView>, EncodingError> split_item_parts(base::ByteView bytes,
                                                                                           std::size_t header_length);
base::Bytes encode_item_parts(base::ByteView header, base::ByteView payload);

struct VectorIndexMetadata {
  std::string label;
  std::string property;
  std::size_t dimension = 0;
  std::size_t m = 0;
  std::size_t m0 = 0;
  std::size_t ef_construction = 0;
  float ml = 0;
  std::size_t simhash_threshold = 0;
  float sampling_ratio = 0;
  bool adaptive = false;
  float adaptive_failure_probability = 0;
  std::optional<std::uint64_t> entry_point;
  std::uint16_t max_layer = 0;
  // Set to 0 when the index is created; carried unchanged.
  std::uint64_t reserved = 0;

  friend bool operator==(const VectorIndexMetadata&, const VectorIndexMetadata&) = default;
};

inline constexpr std::size_t kVectorMetadataRecordSize = 88;

// Fails (Custom) when a count or the SimHash threshold exceeds 32 bits or a
// text reaches 2^30 bytes.
std::expected<base::Bytes, EncodingError> encode_metadata(const VectorIndexMetadata& metadata);
std::expected<VectorIndexMetadata, EncodingError> decode_metadata(base::ByteView bytes);

}  // namespace quarn::db::encoding::v1
