// Values of the adjacency, edge-endpoints and id-watermark rows.
//
// Adjacency (family 0x00): 0x10, then the outgoing and the incoming id sets,
// each behind its byte length as u32 little-endian. Zero bytes also mean two
// empty sets. Endpoints (family 0x04): source and target, u64 big-endian.
// Watermarks: exactly 8 bytes, big-endian.
#pragma once

#include <cstdint>
#include <expected>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"
#include "db/encoding/v1/values/id_set.h"

namespace quarn::db::encoding::v1 {

// The adjacency value of one node.
struct Edges {
  IdSet outgoing;
  IdSet incoming;

  friend bool operator==(const Edges&, const Edges&) = default;
};

inline constexpr std::uint8_t kEdgesEncodingType = 0x10;

base::Bytes encode_edges(const Edges& edges);
std::expected<Edges, EncodingError> decode_edges(base::ByteView bytes);

struct EdgeEndpointsValue {
  std::uint64_t source = 0;
  std::uint64_t target = 0;

  static base::Bytes encode(std::uint64_t source, std::uint64_t target);
  // Reads the first 16 bytes; later bytes are ignored.
  static std::expected<EdgeEndpointsValue, EncodingError> decode(base::ByteView bytes);

  friend bool operator==(const EdgeEndpointsValue&, const EdgeEndpointsValue&) = default;
};

struct IdAllocationWatermarkValue {
  static base::Bytes encode(std::uint64_t watermark);
  static std::expected<std::uint64_t, EncodingError> decode(base::ByteView bytes);
};

}  // namespace quarn::db::encoding::v1
