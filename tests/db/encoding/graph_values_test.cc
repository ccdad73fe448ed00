#include "db/encoding/v1/values/graph_values.h"

#include <gtest/gtest.h>
#include <roaring/roaring64map.hh>

#include <random>

#include "db/encoding/v1/byte_io.h"
#include "encoding/test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::db::encoding::v1 {
namespace {

using testing::ByteVec;
using testing::bytes_of;
using testing::concat;

// CRoaring's portable writer is the independent oracle for the bytes.
ByteVec oracle_bytes(const std::vector<std::uint64_t>& ids) {
  Roaring64Map map;
  for (const std::uint64_t id : ids) map.add(id);
  ByteVec out(map.getSizeInBytes(true));
  const std::size_t written = map.write(reinterpret_cast<char*>(out.data()), true);
  out.resize(written);
  return out;
}

TEST(IdSet, BytesMatchCRoaringForSetsBuiltByInsertion) {
  std::mt19937_64 rng(7);
  struct Case {
    const char* name;
    std::vector<std::uint64_t> ids;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one", {42}},
      {"several buckets", {1, 2, (1ull << 32) + 5, (3ull << 32), ~0ull}},
      {"array container at its limit", {}},
      {"bitmap container", {}},
      {"many containers", {}},
  };
  for (std::uint64_t i = 0; i < 4096; ++i) cases[3].ids.push_back(i * 3);
  for (std::uint64_t i = 0; i < 4097; ++i) cases[4].ids.push_back(i * 7);
  for (int i = 0; i < 20000; ++i) cases[5].ids.push_back(rng() % (1ull << 36));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IdSet set = IdSet::from_ids(c.ids);
    const ByteVec expected = oracle_bytes(c.ids);
    EXPECT_EQ(bytes_of(SecondaryEqualityValue::encode_ids(set)), expected);
    const auto decoded = SecondaryEqualityValue::decode(expected);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, set);
  }
}

TEST(IdSet, EmptySetIsEightZeroBytes) {
  EXPECT_EQ(bytes_of(SecondaryEqualityValue::encode_ids(IdSet{})), ByteVec(8, 0));
  const auto decoded = SecondaryEqualityValue::decode(ByteVec(8, 0));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->empty());
}

TEST(IdSet, ReadsRunContainers) {
  Roaring64Map map;
  for (std::uint64_t i = 100; i < 70000; ++i) map.add(i);
  map.add(std::uint64_t{5} << 32);
  map.runOptimize();
  ByteVec bytes(map.getSizeInBytes(true));
  map.write(reinterpret_cast<char*>(bytes.data()), true);
  const auto decoded = SecondaryEqualityValue::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(decoded->size(), map.cardinality());
  EXPECT_TRUE(decoded->contains(100));
  EXPECT_TRUE(decoded->contains(69999));
  EXPECT_FALSE(decoded->contains(70000));
  EXPECT_TRUE(decoded->contains(std::uint64_t{5} << 32));
  // Written back without runs, as CRoaring writes the same set before run optimisation.
  std::vector<std::uint64_t> ids = decoded->to_vector();
  EXPECT_EQ(bytes_of(SecondaryEqualityValue::encode_ids(*decoded)), oracle_bytes(ids));
}

TEST(IdSet, RejectsMalformedInput) {
  const ByteVec good = oracle_bytes({1, 2, 3, (1ull << 32) + 9});
  auto with = [&](std::size_t at, std::uint8_t byte) {
    ByteVec b = good;
    b[at] = byte;
    return b;
  };
  ByteVec truncated(good.begin(), good.end() - 1);
  ByteVec trailing = good;
  trailing.push_back(0);
  ByteVec huge_count(8, 0xFF);
  // Bucket 0 starts at 8: high(4) cookie(4) count(4) key(2) card(2) offset(4) values.
  const std::vector<std::pair<const char*, ByteVec>> cases = {
      {"empty input", {}},
      {"truncated", truncated},
      {"trailing bytes", trailing},
      {"bucket count past the input", huge_count},
      {"bad cookie", with(12, 0x00)},
      {"wrong offset", with(24, 0x11)},
      {"array values out of order", with(28, 0x05)},
      {"bucket keys out of order", with(8 + 4 + 8 + 8 + 6, 0x00)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto decoded = SecondaryEqualityValue::decode(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), EncodingError::Kind::Io);
    EXPECT_TRUE(decoded.error().to_string().starts_with("IO error: id set failed to decode: "))
        << decoded.error().to_string();
  }
}

// Hand-built portable Roaring bytes, little-endian as the format is.
void put16(ByteVec& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(ByteVec& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// One bucket (high bits 0) holding a run-format 32-bit bitmap with the given
// container headers (key, cardinality), run flag bytes and container bodies;
// fewer than four containers, so no offsets.
ByteVec with_runs(std::vector<std::pair<std::uint16_t, std::uint32_t>> headers, ByteVec flags, ByteVec body) {
  ByteVec out = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put32(out, 12347u | (static_cast<std::uint32_t>(headers.size() - 1) << 16));
  out.insert(out.end(), flags.begin(), flags.end());
  for (const auto& [key, cardinality] : headers) {
    put16(out, key);
    put16(out, cardinality - 1);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A run container body: its run count, then (start, length - 1) pairs.
ByteVec runs(std::uint32_t count, std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs) {
  ByteVec out;
  put16(out, count);
  for (const auto& [start, extra] : pairs) {
    put16(out, start);
    put16(out, extra);
  }
  return out;
}

TEST(IdSet, ContainerAndRunErrorsHaveExactMessages) {
  ByteVec too_many = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put32(too_many, 12346);
  put32(too_many, 65537);
  ByteVec arrays_out_of_order;
  put16(arrays_out_of_order, 7);  // container 0 holds 7
  put16(arrays_out_of_order, 9);  // container 1 holds 9
  const std::vector<std::pair<ByteVec, std::string>> cases = {
      {with_runs({{0, 32}}, {1}, runs(1, {{0xFFF0, 0x1F}})), "run past the container end in container 0"},
      {with_runs({{0, 7}}, {1}, runs(2, {{10, 4}, {14, 1}})), "runs out of order in container 0"},
      {with_runs({{0, 4}}, {1}, runs(2, {{20, 1}, {10, 1}})), "runs out of order in container 0"},
      {with_runs({{0, 12}}, {1}, runs(1, {{0, 9}})), "run container 0 holds 10 values, header says 12"},
      {with_runs({{0, 2}, {1, 10}}, {3}, concat({runs(1, {{0, 1}}), runs(2, {{0, 4}, {8, 3}})})),
       "run container 1 holds 9 values, header says 10"},
      {with_runs({{0, 5}}, {1}, runs(3, {{0, 1}})), "truncated runs of container 0"},
      {with_runs({{0, 5}}, {1}, {0x01}), "truncated run count of container 0"},
      {with_runs({{5, 1}, {3, 1}}, {0}, arrays_out_of_order), "container keys out of order at container 1"},
      {with_runs({{5, 1}, {5, 1}}, {0}, arrays_out_of_order), "container keys out of order at container 1"},
      {too_many, "container count 65537 exceeds 65536"},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(message);
    const auto decoded = SecondaryEqualityValue::decode(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), EncodingError::Kind::Io);
    EXPECT_EQ(decoded.error().to_string(), "IO error: id set failed to decode: " + message);
  }
  // The same shapes with consistent counts decode.
  const auto good = SecondaryEqualityValue::decode(with_runs({{0, 7}}, {1}, runs(2, {{10, 4}, {16, 1}})));
  ASSERT_TRUE(good.has_value()) << good.error().to_string();
  EXPECT_EQ(good->to_vector(), (std::vector<std::uint64_t>{10, 11, 12, 13, 14, 16, 17}));
}

TEST(IdSet, RejectsBitmapWhoseCountDisagrees) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < 5000; ++i) ids.push_back(i);
  ByteVec bytes = oracle_bytes(ids);
  bytes.back() = 0x01;  // clears bits in the last bitmap word
  EXPECT_FALSE(SecondaryEqualityValue::decode(bytes).has_value());
}

TEST(Edges, EmptyAdjacencyIsTwentyFiveBytes) {
  const ByteVec expected = {0x10, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes_of(encode_edges(Edges{})), expected);
  const auto decoded = decode_edges(expected);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, Edges{});
  const auto from_nothing = decode_edges({});
  ASSERT_TRUE(from_nothing.has_value());
  EXPECT_EQ(*from_nothing, Edges{});
}

TEST(Edges, RoundTripsSetsAcrossBucketsAndIgnoresTrailingBytes) {
  Edges edges{IdSet{1, 2, (7ull << 32) + 1, (2ull << 32)}, IdSet{~0ull, 0}};
  ByteVec bytes = bytes_of(encode_edges(edges));
  bytes.push_back(0xAB);
  const auto decoded = decode_edges(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(*decoded, edges);
  EXPECT_EQ(decoded->outgoing.to_vector(),
            (std::vector<std::uint64_t>{1, 2, 2ull << 32, (7ull << 32) + 1}));
}

TEST(Edges, DecodeErrors) {
  const ByteVec empty_set(8, 0);
  auto l = [](std::uint8_t n) { return ByteVec{n, 0, 0, 0}; };
  using testing::concat;
  struct Case {
    const char* name;
    ByteVec bytes;
    EncodingError error;
  };
  const std::vector<Case> cases = {
      {"wrong type", {0x11, 0, 0, 0, 0}, EncodingError::invalid_encoding_type(0x11)},
      {"short length", {0x10, 0, 0, 0}, EncodingError::buffer_too_short(5, 4)},
      {"outgoing past the end", concat({{0x10}, l(20), empty_set}), EncodingError::buffer_too_short(25, 13)},
      {"ends after outgoing", concat({{0x10}, l(8), empty_set}), EncodingError::buffer_too_short(17, 13)},
      {"incoming past the end", concat({{0x10}, l(8), empty_set, l(8), {0, 0}}),
       EncodingError::buffer_too_short(25, 19)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_edges(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error) << decoded.error().debug();
  }
  EXPECT_EQ(EncodingError::invalid_encoding_type(0x11).to_string(), "Invalid encoding type: 0x11");
  const auto bad_set = decode_edges(concat({{0x10}, l(8), ByteVec(8, 1), l(8), empty_set}));
  ASSERT_FALSE(bad_set.has_value());
  EXPECT_EQ(bad_set.error().kind(), EncodingError::Kind::Io);
}

TEST(EdgeEndpointsValue, EncodesBigEndianAndReadsTheFirstSixteenBytes) {
  const ByteVec bytes = bytes_of(EdgeEndpointsValue::encode(1, 0x0203));
  EXPECT_EQ(bytes, testing::concat({testing::be64(1), testing::be64(0x0203)}));
  ByteVec longer = bytes;
  longer.resize(20, 0xEE);
  EXPECT_EQ(EdgeEndpointsValue::decode(longer), (EdgeEndpointsValue{1, 0x0203}));
  EXPECT_EQ(error_of(EdgeEndpointsValue::decode(ByteVec(15, 0))), EncodingError::buffer_too_short(16, 15));
}

TEST(IdAllocationWatermarkValue, ExactlyEightBytes) {
  EXPECT_EQ(IdAllocationWatermarkValue::decode(ByteVec{0, 0, 0, 0, 0, 0, 4, 0}), 1024u);
  EXPECT_EQ(bytes_of(IdAllocationWatermarkValue::encode(1024)), (ByteVec{0, 0, 0, 0, 0, 0, 4, 0}));
  for (const std::size_t n : {7u, 9u}) {
    const auto decoded = IdAllocationWatermarkValue::decode(ByteVec(n, 0));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().to_string(),
              "Invalid key: ID allocation watermark must be 8 bytes, got " + std::to_string(n));
  }
}

TEST(Readers, TakeSliceAndReadU64) {
  const ByteVec bytes = {0, 1, 2, 3, 4, 5, 6};
  std::size_t cursor = 3;
  EXPECT_EQ(error_of(take_slice(bytes, cursor, 5)), EncodingError::buffer_too_short(8, 7));
  EXPECT_EQ(cursor, 3u);
  const auto slice = take_slice(bytes, cursor, 4);
  ASSERT_TRUE(slice.has_value());
  EXPECT_EQ(bytes_of(*slice), (ByteVec{3, 4, 5, 6}));
  EXPECT_EQ(cursor, 7u);
  std::size_t far = 5;
  EXPECT_EQ(error_of(take_slice(bytes, far, SIZE_MAX)),
            EncodingError::buffer_too_short(SIZE_MAX, 7));
  EXPECT_EQ(error_of(read_u64(ByteVec(10, 0), 3)), EncodingError::buffer_too_short(11, 10));
  EXPECT_EQ(read_u64(testing::be64(0x0102030405060708), 0), 0x0102030405060708u);
}

TEST(EncodingError, DisplayAndDebugTexts) {
  EXPECT_EQ(EncodingError::buffer_too_short(9, 8).debug(), "BufferTooShort { expected: 9, actual: 8 }");
  EXPECT_EQ(EncodingError::invalid_key_prefix(254).to_string(), "Invalid key prefix: 254");
  EXPECT_EQ(EncodingError::invalid_index_prefix(7).to_string(), "Invalid index prefix: 7");
  EXPECT_EQ(EncodingError::invalid_range_index_direction(3).to_string(), "Invalid range index direction: 3");
  EXPECT_EQ(EncodingError::invalid_edge_index_direction(2).to_string(), "Invalid edge equality direction: 2");
  EXPECT_EQ(EncodingError::invalid_tenant_id("x").to_string(), "Invalid tenant ID: x");
  EXPECT_EQ(EncodingError::invalid_index_key("y").to_string(), "Invalid index key: y");
  EXPECT_EQ(EncodingError::property_serialization("z").to_string(), "Property serialization error: z");
  EXPECT_EQ(EncodingError::invalid_utf8("u").to_string(), "Invalid UTF-8 in property: u");
  EXPECT_EQ(EncodingError::custom("plain").to_string(), "plain");
  EXPECT_EQ(EncodingError::invalid_key("a\"b").debug(), "InvalidKey(\"a\\\"b\")");
  EXPECT_EQ(EncodingError::invalid_key_prefix(7).debug(), "InvalidKeyPrefix(7)");
}

}  // namespace
}  // namespace quarn::db::encoding::v1
