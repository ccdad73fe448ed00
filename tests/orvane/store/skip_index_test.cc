#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.h"
#include "orvane/store/checkpoint.h"
#include "orvane/store/footer.h"
#include "orvane/store/skip_index.h"
#include "store/store_test_support.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using quarn::base::to_hex;
using quarn::testing_support::error_of;
using testing::unhex;

// Contiguous checkpoints of `docs[i]` documents and `bytes[i]` bytes each.
std::vector<Checkpoint> contiguous(std::size_t count, std::uint32_t docs_each = 2, std::uint64_t bytes_each = 100) {
  std::vector<Checkpoint> out;
  Checkpoint previous;
  for (std::size_t i = 0; i < count; ++i) {
    previous = Checkpoint{previous.doc_end, previous.doc_end + docs_each, previous.byte_end,
                          previous.byte_end + bytes_each};
    out.push_back(previous);
  }
  return out;
}

std::vector<std::uint8_t> build_skip_index(const std::vector<Checkpoint>& checkpoints) {
  SkipIndexBuilder builder;
  for (const Checkpoint& checkpoint : checkpoints) builder.insert(checkpoint);
  VecWriter out;
  EXPECT_TRUE(builder.serialize_into(out).has_value());
  return out.take();
}

std::vector<Checkpoint> decode_layer(const OwnedBytes& layer) {
  std::vector<Checkpoint> out;
  LayerCursor cursor(layer);
  while (true) {
    auto next = cursor.next();
    EXPECT_TRUE(next.has_value());
    if (!next || !*next) return out;
    out.push_back(**next);
  }
}

TEST(DocStoreFooter, BytesAndRoundTrip) {
  const DocStoreFooter footer{2, 0x0102, Decompressor::Lz4};
  const auto bytes = serialize_to_vec(footer);
  EXPECT_EQ(to_hex(bytes), "02000000" "0201000000000000" "01" + std::string(30, '0'));
  ByteReader reader(bytes);
  EXPECT_EQ(deserialize<DocStoreFooter>(reader), footer);
}

TEST(DocStoreFooter, ExtractFooterCases) {
  const std::string reserved(30, '0');
  struct Case {
    std::string name;
    std::string hex;
    std::optional<IoErrorKind> kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"27 bytes", std::string(54, '0'), IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=27)."},
      {"version 3", "03000000" "0000000000000000" "00" + reserved, IoErrorKind::InvalidData,
       "Invalid doc store version 3"},
      {"version 0", "00000000" "0000000000000000" "00" + reserved, IoErrorKind::InvalidData,
       "Invalid doc store version 0"},
      {"compressor 2", "02000000" "0000000000000000" "02" + reserved, IoErrorKind::InvalidData,
       "unknown doc store compressor id 2"},
      {"version 1", "AABB" "01000000" "0200000000000000" "00" + reserved, std::nullopt, ""},
      {"reserved ignored", "02000000" "0000000000000000" "01" + std::string(30, 'f'), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto extracted = DocStoreFooter::extract_footer(FileSlice(unhex(c.hex)));
    if (c.kind) {
      EXPECT_EQ(error_of(extracted).kind(), *c.kind);
      EXPECT_EQ(error_of(extracted).message(), c.message);
    } else {
      ASSERT_TRUE(extracted.has_value());
      EXPECT_EQ(extracted->second.num_bytes(), unhex(c.hex).size() - 28);
    }
  }
  auto v1 = DocStoreFooter::extract_footer(FileSlice(unhex("AABB" "01000000" "0200000000000000" "00" + reserved)));
  EXPECT_EQ(v1->first, (DocStoreFooter{1, 2, Decompressor::None}));
}

TEST(CheckpointBlock, SerializedForms) {
  struct Case {
    std::vector<Checkpoint> checkpoints;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {{}, "80"},
      {{{0, 1, 0, 10}}, "81" "80" "80" "81" "8a"},
      {{{5, 7, 300, 310}, {7, 8, 310, 440}}, "82" "85" "2c82" "82" "8a" "81" "0281"},
  };
  for (const Case& c : cases) {
    CheckpointBlock block;
    for (const Checkpoint& checkpoint : c.checkpoints) block.push(checkpoint);
    std::vector<std::uint8_t> out;
    block.serialize(out);
    EXPECT_EQ(to_hex(out), c.hex);
    out.push_back(0x42);  // a following byte is left unread
    ByteView data(out);
    auto decoded = CheckpointBlock::deserialize(data);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->checkpoints(), c.checkpoints);
    EXPECT_EQ(to_hex(data), "42");
  }
}

TEST(CheckpointBlock, RejectsBadBytes) {
  struct Case {
    std::string name;
    std::string hex;
    IoErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", "", IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"count cut", "01", IoErrorKind::InvalidData, "Corrupted data. Invalid VInt 32"},
      {"byte start cut", "8180", IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"pair cut", "81808081", IoErrorKind::InvalidData, "checkpoint count exceeds the skip index bytes"},
      {"count beyond bytes", "ffffff8f8080" "8181", IoErrorKind::InvalidData,
       "checkpoint count exceeds the skip index bytes"},
      {"doc sum overflows", "82" "7e7f7f7f8f" "80" "8181" "8181", IoErrorKind::InvalidData,
       "checkpoint range overflows"},
      {"byte sum overflows", "81" "80" "7e7f7f7f7f7f7f7f7f81" "81" "82", IoErrorKind::InvalidData,
       "checkpoint range overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = unhex(c.hex);
    ByteView data(bytes);
    auto decoded = CheckpointBlock::deserialize(data);
    EXPECT_EQ(error_of(decoded).kind(), c.kind);
    EXPECT_EQ(error_of(decoded).message(), c.message);
  }
}

TEST(SkipIndex, LayersByBlockCount) {
  // No block: the index is the VInt zero alone.
  EXPECT_EQ(to_hex(build_skip_index({})), "80");
  // One block: one layer, one checkpoint block.
  EXPECT_EQ(to_hex(build_skip_index({{0, 1, 0, 5}})), "81" "85" "8180808185");

  struct Case {
    std::size_t blocks;
    std::vector<std::size_t> checkpoints_per_layer;  // top layer first
  };
  for (const Case& c : std::vector<Case>{{1, {1}}, {7, {7}}, {8, {1, 8}}, {9, {2, 9}}, {64, {1, 8, 64}}, {65, {2, 9, 65}}}) {
    SCOPED_TRACE(c.blocks);
    const auto checkpoints = contiguous(c.blocks);
    const auto bytes = build_skip_index(checkpoints);
    auto index = SkipIndex::open(OwnedBytes(bytes));
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->layers().size(), c.checkpoints_per_layer.size());
    for (std::size_t i = 0; i < c.checkpoints_per_layer.size(); ++i) {
      const auto layer = decode_layer(index->layers()[i]);
      EXPECT_EQ(layer.size(), c.checkpoints_per_layer[i]);
      // Every upper checkpoint spans all the docs of its lower block, and
      // the upper layer's byte ranges tile the layer below.
      if (i + 1 < c.checkpoints_per_layer.size()) {
        EXPECT_EQ(layer.front().doc_start, 0u);
        EXPECT_EQ(layer.back().doc_end, checkpoints.back().doc_end);
        EXPECT_EQ(layer.front().byte_start, 0u);
        EXPECT_EQ(layer.back().byte_end, index->layers()[i + 1].len());
      }
    }
    EXPECT_EQ(decode_layer(index->layers().back()), checkpoints);
    auto all = index->all_checkpoints();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, checkpoints);
  }
}

TEST(SkipIndex, EightBlocksExactBytes) {
  const auto checkpoints = contiguous(8, 1, 3);
  std::vector<std::uint8_t> layer0;
  CheckpointBlock block0;
  for (const auto& checkpoint : checkpoints) block0.push(checkpoint);
  block0.serialize(layer0);
  std::vector<std::uint8_t> top;
  CheckpointBlock block1;
  block1.push({0, 8, 0, layer0.size()});
  block1.serialize(top);
  std::vector<std::uint8_t> expected = {0x82};
  VInt{top.size()}.serialize_into_vec(expected);
  VInt{top.size() + layer0.size()}.serialize_into_vec(expected);
  expected.insert(expected.end(), top.begin(), top.end());
  expected.insert(expected.end(), layer0.begin(), layer0.end());
  EXPECT_EQ(to_hex(build_skip_index(checkpoints)), to_hex(expected));
}

TEST(SkipIndex, OpenRejectsBadHeaders) {
  struct Case {
    std::string name;
    std::string hex;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", "", "Reach end of buffer while reading VInt"},
      {"end offsets cut", "82" "81" "01", "Reach end of buffer while reading VInt"},
      {"count beyond bytes", "ffffffff0f" "81", "skip index layer count exceeds its bytes"},
      {"offset past data", "81" "82" "80", "skip index layer offsets out of order or out of range"},
      {"offsets decrease", "82" "82" "81" "8080", "skip index layer offsets out of order or out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = SkipIndex::open(OwnedBytes(unhex(c.hex)));
    EXPECT_EQ(error_of(index).kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(error_of(index).message(), c.message);
  }
}

TEST(SkipIndex, CursorReportsEmptyAndBrokenBlocks) {
  for (const std::string& hex : {std::string("80"), std::string("8180")}) {
    LayerCursor cursor(OwnedBytes(unhex(hex)));
    auto next = cursor.next();
    EXPECT_EQ(error_of(next).kind(), IoErrorKind::InvalidData) << hex;
  }
}

}  // namespace
}  // namespace orvane
