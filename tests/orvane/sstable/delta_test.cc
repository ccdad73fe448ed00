#include "orvane/sstable/delta.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/endian.h"
#include "support/error_of.h"
#include "orvane/sstable/value.h"
#include "support/python_oracle.h"

namespace orvane::sstable {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;

ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
std::string text(ByteView b) { return std::string(b.begin(), b.end()); }

TEST(TableVarint, EncodesLeb128AndReadsWithTheEndOfBufferRule) {
  struct Case {
    std::uint64_t value;
    Bytes bytes;
  };
  for (const Case& c : std::vector<Case>{{0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}},
                                         {~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}}}) {
    Bytes out;
    vint::serialize_into_vec(c.value, out);
    EXPECT_EQ(out, c.bytes) << c.value;
    std::size_t offset = 0;
    EXPECT_EQ(vint::deserialize(out, offset).value(), c.value);
    EXPECT_EQ(offset, out.size());
  }
  // At the end: 0, nothing consumed. Cut short: the bits read.
  Bytes cut = {0x81};
  std::size_t offset = 1;
  EXPECT_EQ(vint::deserialize(cut, offset).value(), 0u);
  EXPECT_EQ(offset, 1u);
  offset = 0;
  EXPECT_EQ(vint::deserialize(cut, offset).value(), 1u);
  EXPECT_EQ(offset, 1u);
  Bytes too_long(11, 0x80);
  offset = 0;
  EXPECT_EQ(error_of(vint::deserialize(too_long, offset)).kind(), IoErrorKind::InvalidData);
}

TEST(CommonPrefixLen, StopsAtTheFirstDifferenceOrTheShorterKey) {
  EXPECT_EQ(common_prefix_len(view("abc"), view("abd")), 2u);
  EXPECT_EQ(common_prefix_len(view("ab"), view("abc")), 2u);
  EXPECT_EQ(common_prefix_len(view(""), view("abc")), 0u);
  EXPECT_EQ(common_prefix_len(view("abc"), view("abc")), 3u);
}

TEST(KeyEntry, UsesTheShortHeaderBelowSixteenAndTheEscapeOtherwise) {
  struct Case {
    std::size_t shared;
    std::size_t suffix;
    Bytes header;
  };
  for (const Case& c : std::vector<Case>{{15, 15, {0xFF}}, {16, 3, {0x01, 0x10, 0x03}}, {3, 200, {0x01, 0x03, 0xC8, 0x01}},
                                         {0, 0, {0x00}}, {2, 1, {0x12}}}) {
    Bytes suffix(c.suffix, 'x');
    Bytes out;
    write_key_entry(c.shared, suffix, out);
    Bytes want = c.header;
    want.insert(want.end(), suffix.begin(), suffix.end());
    EXPECT_EQ(out, want) << c.shared << "/" << c.suffix;
  }
}

Bytes block_of(std::uint8_t flag, const Bytes& content) {
  Bytes out(4);
  quarn::base::store_le<std::uint32_t>(out.data(), static_cast<std::uint32_t>(content.size() + 1));
  out.push_back(flag);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

TEST(WriteBlock, CompressesOnlyPast2048BytesAndOnlyWhenSmaller) {
  struct Case {
    std::size_t size;
    bool compressible;
    std::uint8_t flag;
  };
  std::mt19937 rng(7);
  for (const Case& c : std::vector<Case>{{2048, true, 0}, {2049, true, 1}, {2049, false, 0}}) {
    Bytes content(c.size, 'a');
    if (!c.compressible) {
      for (auto& b : content) b = static_cast<std::uint8_t>(rng());
    }
    Bytes scratch;
    VecWriter out;
    ASSERT_TRUE(write_block(content, scratch, out));
    const Bytes& stored = out.bytes();
    ASSERT_GE(stored.size(), 5u);
    EXPECT_EQ(stored[4], c.flag) << c.size;
    EXPECT_EQ(quarn::base::load_le<std::uint32_t>(stored.data()), stored.size() - 4);
    if (c.flag == 0) {
      EXPECT_EQ(stored, block_of(0, content));
    }
    BlockReader reader{OwnedBytes(stored)};
    ASSERT_TRUE(reader.read_block().value());
    EXPECT_EQ(Bytes(reader.buffer().begin(), reader.buffer().end()), content);
    EXPECT_FALSE(reader.read_block().value());
  }
}

TEST(WriteBlock, CompressedBlockDecompressesWithTheZstdTool) {
  Bytes content;
  for (int i = 0; i < 500; ++i) {
    std::string line = "key-" + std::to_string(i * 7919) + ";";
    content.insert(content.end(), line.begin(), line.end());
  }
  Bytes scratch;
  VecWriter out;
  ASSERT_TRUE(write_block(content, scratch, out));
  ASSERT_EQ(out.bytes()[4], 1);
  std::string frame(out.bytes().begin() + 5, out.bytes().end());
  const std::string decoded = quarn::testing::run_python_code(
      "import subprocess,sys\n"
      "r=subprocess.run(['/usr/bin/zstd','-dc'],input=sys.stdin.buffer.read(),capture_output=True,check=True)\n"
      "sys.stdout.write(r.stdout.hex())\n",
      frame, "/usr/bin/python3");
  std::string want;
  for (std::uint8_t b : content) want += fmt::format("{:02x}", b);
  EXPECT_EQ(decoded, want);
}

TEST(BlockReader, EndsAtLengthZeroOrOneAndReadsFlagsOtherThanOneAsStored) {
  Bytes bytes = block_of(7, {'h', 'i'});
  Bytes one = {1, 0, 0, 0};
  bytes.insert(bytes.end(), one.begin(), one.end());
  Bytes after = block_of(0, {'x'});
  bytes.insert(bytes.end(), after.begin(), after.end());
  BlockReader reader{OwnedBytes(bytes)};
  ASSERT_TRUE(reader.read_block().value());
  EXPECT_EQ(text(reader.buffer()), "hi");
  EXPECT_FALSE(reader.read_block().value());
}

TEST(BlockReader, WalksChunksSkippingEmptyOnesAndReportsCutLengths) {
  Bytes a = block_of(0, {'a'});
  Bytes b = block_of(0, {'b'});
  BlockReader reader = BlockReader::from_multiple_blocks(
      {OwnedBytes(), OwnedBytes(a), OwnedBytes(), OwnedBytes(b), OwnedBytes(Bytes{2, 0})});
  ASSERT_TRUE(reader.read_block().value());
  EXPECT_EQ(text(reader.buffer()), "a");
  ASSERT_TRUE(reader.read_block().value());
  EXPECT_EQ(text(reader.buffer()), "b");
  const IoError error = error_of(reader.read_block());
  EXPECT_EQ(error.kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(error.message(), "failed to read block_len");

  EXPECT_FALSE(BlockReader::from_multiple_blocks({}).read_block().value());
  Bytes cut = block_of(0, {'a', 'b', 'c'});
  cut.pop_back();
  BlockReader short_content{OwnedBytes(cut)};
  EXPECT_EQ(error_of(short_content.read_block()).message(), "failed to read block content");
  BlockReader no_flag{OwnedBytes(Bytes{2, 0, 0, 0})};
  EXPECT_EQ(error_of(no_flag.read_block()).message(), "failed to read block content");
}

TEST(BlockReader, DeserializeU64AtTheEndGivesZeroWithoutAdvancing) {
  BlockReader reader{OwnedBytes(block_of(0, {0xAC, 0x02}))};
  ASSERT_TRUE(reader.read_block().value());
  EXPECT_EQ(reader.deserialize_u64().value(), 300u);
  EXPECT_EQ(reader.offset(), 2u);
  EXPECT_EQ(reader.deserialize_u64().value(), 0u);
  EXPECT_EQ(reader.offset(), 2u);
}

TEST(BlockReader, RefusesUndecodableAndOversizedFrames) {
  BlockReader garbage{OwnedBytes(block_of(1, {1, 2, 3, 4, 5, 6, 7, 8}))};
  EXPECT_EQ(error_of(garbage.read_block()).kind(), IoErrorKind::InvalidData);

  // A frame that expands far past the cap: 70 MiB of zeros.
  const std::string big = quarn::testing::run_python_code(
      "import subprocess,sys\n"
      "r=subprocess.run(['/usr/bin/zstd','-c','-19'],input=bytes(70<<20),capture_output=True,check=True)\n"
      "sys.stdout.write(r.stdout.hex())\n",
      "", "/usr/bin/python3");
  Bytes frame;
  for (std::size_t i = 0; i + 1 < big.size(); i += 2) frame.push_back(static_cast<std::uint8_t>(std::stoi(big.substr(i, 2), nullptr, 16)));
  ASSERT_FALSE(frame.empty());
  BlockReader bomb{OwnedBytes(block_of(1, frame))};
  EXPECT_EQ(error_of(bomb.read_block()).kind(), IoErrorKind::InvalidData);
}

// Writes blocks through a DeltaWriter, keys given with their block cut.
template <typename W>
Bytes write_blocks(const std::vector<std::vector<std::pair<std::string, typename W::Value>>>& blocks) {
  VecWriter sink;
  DeltaWriter<W> writer(std::make_unique<WriteRef>(sink));
  for (const auto& block : blocks) {
    std::string previous;
    for (const auto& [key, value] : block) {
      const std::size_t shared = common_prefix_len(view(previous), view(key));
      writer.write_suffix(shared, view(key).subspan(shared));
      writer.write_value(value);
      previous = key;
    }
    EXPECT_TRUE(writer.flush_block().value().has_value());
  }
  EXPECT_FALSE(writer.flush_block().value().has_value());
  EXPECT_TRUE(writer.output().flush());
  return sink.take();
}

TEST(DeltaReader, ReadsBackKeysAndValuesAcrossBlocks) {
  std::map<std::string, ByteRange> model;
  std::vector<std::vector<std::pair<std::string, ByteRange>>> blocks(3);
  std::uint64_t offset = 0;
  for (int i = 0; i < 600; ++i) {
    std::string key = fmt::format("term{:05}", i * 3);
    if (i % 50 == 0) key += std::string(40, 'z');
    const ByteRange range{offset, offset + static_cast<std::uint64_t>(i % 7)};
    offset = range.end;
    blocks[static_cast<std::size_t>(i / 200)].emplace_back(key, range);
    model[key] = range;
  }
  Bytes bytes = write_blocks<RangeValueWriter>(blocks);
  Reader<RangeValueReader> reader{BlockReader(OwnedBytes(bytes))};
  auto it = model.begin();
  while (reader.advance().value()) {
    ASSERT_NE(it, model.end());
    EXPECT_EQ(text(reader.key()), it->first);
    EXPECT_EQ(reader.value(), it->second);
    ++it;
  }
  EXPECT_EQ(it, model.end());
}

TEST(DeltaReader, FirstKeyOfEveryBlockIsStoredWhole) {
  Bytes bytes = write_blocks<VoidValueWriter>({{{"abc", {}}}, {{"abd", {}}}});
  DeltaReader<VoidValueReader> reader{BlockReader(OwnedBytes(bytes))};
  for (const char* key : {"abc", "abd"}) {
    ASSERT_TRUE(reader.advance().value());
    EXPECT_EQ(reader.common_prefix_len(), 0u);
    EXPECT_EQ(text(reader.suffix()), key);
  }
  EXPECT_FALSE(reader.advance().value());
}

TEST(DeltaReader, CorruptKeySectionsAreErrors) {
  struct Case {
    const char* name;
    Bytes content;
  };
  for (const Case& c : std::vector<Case>{
           {"suffix past the block", {0x30, 'a'}},
           {"escape suffix past the block", {0x01, 0x00, 0x7F, 'a'}},
           {"escape varint over 10 bytes", {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
           {"shared longer than the previous key", {0x15, 'a'}},
       }) {
    Reader<VoidValueReader> reader{BlockReader(OwnedBytes(block_of(0, c.content)))};
    EXPECT_EQ(error_of(reader.advance()).kind(), IoErrorKind::InvalidData) << c.name;
  }
  // Two keys, one range.
  Reader<RangeValueReader> short_values{BlockReader(OwnedBytes(block_of(0, {0x02, 0x00, 0x05, 0x10, 'a', 0x11, 'b'})))};
  ASSERT_TRUE(short_values.advance().value());
  EXPECT_EQ(error_of(short_values.advance()).kind(), IoErrorKind::InvalidData);
}

TEST(DeltaReader, ABlockWithValuesAndNoKeysEndsReading) {
  DeltaReader<RangeValueReader> reader{BlockReader(OwnedBytes(block_of(0, {0x02, 0x00, 0x05})))};
  EXPECT_FALSE(reader.advance().value());
}

}  // namespace
}  // namespace orvane::sstable
