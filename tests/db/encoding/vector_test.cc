#include <gtest/gtest.h>

#include <cstring>

#include "db/encoding/v1/byte_io.h"
#include "db/encoding/v1/keys/vector_key.h"
#include "db/encoding/v1/values/vector_values.h"
#include "encoding/test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::db::encoding::v1 {
namespace {

using testing::ByteVec;
using testing::be64;
using testing::bytes_of;
using testing::concat;

TEST(VectorKey, EveryKindHasItsBytesAndRoundTrips) {
  const std::uint64_t ix = 0x0102030405060708;
  struct Case {
    VectorKey key;
    ByteVec bytes;
  };
  const std::vector<Case> cases = {
      {VectorIndexMetadataKey{ix}, concat({{3, 3}, be64(ix), {0x01}})},
      {VectorIndexPrefixKey{ix}, concat({{3, 3}, be64(ix)})},
      {VectorTxnGuardKey{ix}, concat({{3, 3}, be64(ix), {0x09}})},
      {VectorLayer0NeighborsKey{ix, 7}, concat({{0xF0}, be64(ix), {0x16}, be64(7)})},
      {VectorItemKey{ix, 0xAB, 7}, concat({{0xF1}, be64(ix), {0x02}, be64(0xAB), be64(7)})},
      {VectorEntryCandidatePrefixKey{ix}, concat({{0xF1}, be64(ix), {0x04}})},
      {VectorEntryCandidateKey{ix, 0, 7}, concat({{0xF1}, be64(ix), {0x04, 0xFF, 0xFF}, be64(7)})},
      {VectorEntryCandidateKey{ix, 2, 7}, concat({{0xF1}, be64(ix), {0x04, 0xFF, 0xFD}, be64(7)})},
      {VectorEntryCandidateNodeKey{ix, 7}, concat({{0xF1}, be64(ix), {0x05}, be64(7)})},
      {VectorHotLanePrefixKey{ix}, concat({{0xF0}, be64(ix)})},
      {VectorL0LanePrefixKey{ix}, concat({{0xF1}, be64(ix)})},
      {VectorUpperNeighborsKey{ix, 3, 7}, concat({{0xF0}, be64(ix), {0x11, 0, 3}, be64(7)})},
      {VectorSimHashKey{ix, 7}, concat({{0xF0}, be64(ix), {0x12}, be64(7)})},
      {VectorUpperVectorKey{ix, 7}, concat({{0xF0}, be64(ix), {0x13}, be64(7)})},
      {VectorReverseEdgePrefixKey{ix, 9}, concat({{0xF1}, be64(ix), {0x15}, be64(9)})},
      {VectorReverseEdgeKey{ix, 9, 1, 7}, concat({{0xF1}, be64(ix), {0x15}, be64(9), {0, 1}, be64(7)})},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bytes_of(cases[i].key.to_bytes()), cases[i].bytes);
    EXPECT_EQ(cases[i].key.encoded_len(), cases[i].bytes.size());
    const auto parsed = VectorKey::parse_from_slice(cases[i].bytes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(*parsed, cases[i].key);
  }
  // The highest layer sorts first among entry candidates.
  EXPECT_LT(bytes_of(VectorKey(VectorEntryCandidateKey{1, 5, 9}).to_bytes()),
            bytes_of(VectorKey(VectorEntryCandidateKey{1, 0, 1}).to_bytes()));
}

TEST(VectorKey, ParseErrors) {
  struct Case {
    ByteVec bytes;
    EncodingError error;
  };
  const std::vector<Case> cases = {
      {{}, EncodingError::buffer_too_short(1, 0)},
      {{3}, EncodingError::buffer_too_short(2, 1)},
      {{3, 4, 0, 0}, EncodingError::invalid_key("expected vector index type (0x03), got 0x04")},
      {{3, 3, 0}, EncodingError::buffer_too_short(10, 3)},
      {concat({{3, 3}, be64(1), {5}}), EncodingError::invalid_key("invalid vector default key kind: 0x05")},
      {concat({{3, 3}, be64(1), {1, 0}}),
       EncodingError::invalid_key("invalid vector default key length: expected 10 or 11 bytes, got 12")},
      {{0xF0, 0}, EncodingError::buffer_too_short(9, 2)},
      {concat({{0xF0}, be64(1), {0x12}, ByteVec(7, 0)}),
       EncodingError::invalid_key("invalid vector-hot key length for kind 0x12: got 17")},
      {concat({{0xF0}, be64(1), {0x14}}), EncodingError::invalid_key("invalid vector-hot key kind: 0x14")},
      {{0xF1}, EncodingError::buffer_too_short(9, 1)},
      {concat({{0xF1}, be64(1), {0x04, 0}}),
       EncodingError::invalid_key("invalid vector-l0 key length for kind 0x04: got 11")},
      {concat({{0xF1}, be64(1), {0x02}}), EncodingError::invalid_key("invalid vector-l0 key length for kind 0x02: got 10")},
      {concat({{0xF1}, be64(1), {0x99}}), EncodingError::invalid_key("invalid vector-l0 key kind: 0x99")},
      {{7}, EncodingError::invalid_key_prefix(7)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto parsed = VectorKey::parse_from_slice(cases[i].bytes);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), cases[i].error) << parsed.error().debug();
  }
  EXPECT_EQ(EncodingError::invalid_key_prefix(7).to_string(), "Invalid key prefix: 7");
}

TEST(VectorKey, PerKindParsersCheckFamilyTypeAndKind) {
  const ByteVec item = concat({{0xF1}, be64(1), {0x02}, be64(2), be64(3)});
  ByteVec wrong_family = item;
  wrong_family[0] = 0xF0;
  EXPECT_EQ(VectorItemKey::parse_from_slice(KeyArray<26>(wrong_family.data(), 26)).error(),
            EncodingError::invalid_key_prefix(0xF0));
  ByteVec wrong_kind = item;
  wrong_kind[9] = 0x05;
  EXPECT_EQ(VectorItemKey::parse_from_slice(KeyArray<26>(wrong_kind.data(), 26)).error(),
            EncodingError::invalid_key("expected vector item key kind (0x02), got 0x05"));
  const ByteVec guard = concat({{3, 7}, be64(1), {0x09}});
  EXPECT_EQ(VectorTxnGuardKey::parse_from_slice(KeyArray<11>(guard.data(), 11)).error(),
            EncodingError::invalid_key("expected vector index type (0x03), got 0x07"));
  const ByteVec meta = concat({{3, 3}, be64(1), {0x09}});
  EXPECT_EQ(VectorIndexMetadataKey::parse_from_slice(KeyArray<11>(meta.data(), 11)).error(),
            EncodingError::invalid_key("expected vector metadata key kind (0x01), got 0x09"));
  const ByteVec candidate_prefix = concat({{0xF1}, be64(1), {0x05}});
  EXPECT_EQ(VectorEntryCandidatePrefixKey::parse_from_slice(KeyArray<10>(candidate_prefix.data(), 10)).error(),
            EncodingError::invalid_key("expected vector entry candidate key kind (0x04), got 0x05"));
  const ByteVec reverse_prefix = concat({{0xF1}, be64(1), {0x16}, be64(2)});
  EXPECT_EQ(VectorReverseEdgePrefixKey::parse_from_slice(KeyArray<18>(reverse_prefix.data(), 18)).error(),
            EncodingError::invalid_key("expected vector reverse-edge key kind (0x15), got 0x16"));
}

TEST(VectorValues, NeighbourListsAndRows) {
  EXPECT_EQ(decode_node_ids(concat({be64(1), be64(2), {9}}), 100), (std::vector<std::uint64_t>{1, 2}));
  const auto list = encode_upper_neighbors({1, 2, 3});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 28u);
  EXPECT_EQ(decode_upper_neighbors(*list), (std::vector<std::uint64_t>{1, 2, 3}));
  ByteVec longer = bytes_of(*list);
  longer.push_back(0);
  EXPECT_EQ(error_of(decode_upper_neighbors(longer)), EncodingError::buffer_too_short(28, 29));
  EXPECT_EQ(EncodingError::buffer_too_short(28, 29).to_string(), "Buffer too short: expected at least 28 bytes, got 29");
  EXPECT_EQ(error_of(decode_upper_neighbors(ByteVec{0, 0, 0})), EncodingError::buffer_too_short(4, 3));
  EXPECT_EQ(error_of(decode_upper_neighbors(ByteVec{0xFF, 0xFF, 0xFF, 0xFF})),
            EncodingError::buffer_too_short(4 + 8 * std::size_t{0xFFFFFFFF}, 4));

  const ByteVec with_hash = concat({{0x13, 0x01, 0, 0, 0, 1}, {8, 7, 6, 5, 4, 3, 2, 1}, be64(42)});
  ASSERT_EQ(with_hash.size(), 22u);
  EXPECT_EQ(decode_layer0_neighbors_and_simhash(with_hash), (Layer0Row{{42}, 0x0102030405060708}));
  ByteVec bad_flags = with_hash;
  bad_flags[1] = 2;
  EXPECT_EQ(error_of(decode_layer0_neighbors_and_simhash(bad_flags)).to_string(), "Invalid layer-0 record flags: 0x02");
  EXPECT_EQ(decode_layer0_neighbors_and_simhash({}), Layer0Row{});
  EXPECT_EQ(decode_layer0_neighbors_and_simhash(concat({{0x12, 0, 0, 0, 1}, be64(5)})), (Layer0Row{{5}, std::nullopt}));
  EXPECT_EQ(error_of(decode_layer0_neighbors_and_simhash(ByteVec{0x12, 0})), EncodingError::buffer_too_short(5, 2));
  EXPECT_EQ(decode_layer0_neighbors_and_simhash(concat({{0x12, 0, 0, 0, 2}, be64(5)})).error(),
            EncodingError::buffer_too_short(21, 13));
  EXPECT_EQ(error_of(decode_layer0_neighbors_and_simhash(ByteVec{0x13, 1, 0, 0, 0, 0})),
            EncodingError::buffer_too_short(14, 6));
  EXPECT_EQ(error_of(decode_layer0_neighbors_and_simhash(ByteVec{0x13, 0, 0})), EncodingError::buffer_too_short(6, 3));
  EXPECT_EQ(error_of(decode_layer0_neighbors_and_simhash(ByteVec{0x13, 0, 0, 0, 0, 0, 1})),
            EncodingError::buffer_too_short(6, 7));
  EXPECT_EQ(error_of(decode_layer0_neighbors_and_simhash(ByteVec{0x14})), EncodingError::invalid_encoding_type(0x14));

  EXPECT_EQ(decode_simhash(ByteVec{1, 0, 0, 0, 0, 0, 0, 0}), 1u);
  EXPECT_EQ(error_of(decode_simhash(ByteVec(7, 0))), EncodingError::buffer_too_short(8, 7));
  EXPECT_EQ(error_of(decode_simhash(ByteVec(9, 0))), EncodingError::buffer_too_short(8, 9));
  EXPECT_EQ(decode_entry_candidate_layer(ByteVec{1, 2}), 0x0102);
  EXPECT_EQ(error_of(decode_entry_candidate_layer(ByteVec{1})), EncodingError::buffer_too_short(2, 1));

  const ByteVec item = {1, 2, 3, 4, 5, 6};
  const auto parts = split_item_parts(item, 4);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(bytes_of(parts->first), (ByteVec{1, 2, 3, 4}));
  EXPECT_EQ(bytes_of(parts->second), (ByteVec{5, 6}));
  EXPECT_EQ(error_of(split_item_parts(ByteVec{1}, 4)), EncodingError::buffer_too_short(4, 1));
  EXPECT_EQ(bytes_of(encode_item_parts(parts->first, parts->second)), item);
}

VectorIndexMetadata sample_metadata() {
  VectorIndexMetadata m;
  m.label = "Doc";
  m.property = "embedding_vector";
  m.dimension = 128;
  m.m = 16;
  m.m0 = 32;
  m.ef_construction = 200;
  m.ml = 0.36f;
  m.simhash_threshold = 12;
  m.sampling_ratio = 0.5f;
  m.adaptive = true;
  m.adaptive_failure_probability = 0.01f;
  m.entry_point = 77;
  m.max_layer = 3;
  return m;
}

TEST(VectorMetadata, LayoutAndRoundTrip) {
  const VectorIndexMetadata m = sample_metadata();
  const auto bytes = encode_metadata(m);
  ASSERT_TRUE(bytes.has_value());
  const ByteVec b = bytes_of(*bytes);
  ASSERT_EQ(b.size(), 104u);
  EXPECT_EQ(ByteVec(b.begin(), b.begin() + 16), testing::text("embedding_vector"));
  EXPECT_EQ(ByteVec(b.begin() + 16, b.begin() + 24), concat({testing::text("Doc"), testing::repeat(0xFF, 5)}));
  EXPECT_EQ(ByteVec(b.begin() + 24, b.begin() + 32), (ByteVec{0x90, 0, 0, 0, 0xE8, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(b[16 + 44], 1);
  EXPECT_EQ(b[16 + 56], 1);
  EXPECT_EQ(load_le<std::uint64_t>(&b[16 + 64]), 77u);
  EXPECT_EQ(decode_metadata(b), m);

  VectorIndexMetadata both_long = m;
  both_long.label = "a label longer than eight";
  both_long.entry_point.reset();
  EXPECT_EQ(decode_metadata(*encode_metadata(both_long)), both_long);
}

TEST(VectorMetadata, Errors) {
  EXPECT_EQ(error_of(decode_metadata({})), EncodingError::custom("Empty metadata data"));
  const ByteVec good = bytes_of(*encode_metadata(sample_metadata()));
  auto patched = [&](std::size_t at, std::uint8_t v) {
    ByteVec b = good;
    b[at] = v;
    return b;
  };
  const std::vector<ByteVec> bad = {
      ByteVec(good.begin() + 8, good.end()),  // record not at a multiple of 8... and text pointer off
      ByteVec(good.begin(), good.begin() + 80), patched(16 + 44, 2), patched(16 + 56, 2), patched(0, 0xC3),
      patched(24, 0x88),
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    const auto decoded = decode_metadata(bad[i]);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().to_string().starts_with("Failed to access archived metadata: "));
  }
  VectorIndexMetadata too_big = sample_metadata();
  too_big.dimension = std::size_t{1} << 32;
  EXPECT_FALSE(encode_metadata(too_big).has_value());
}

}  // namespace
}  // namespace quarn::db::encoding::v1
