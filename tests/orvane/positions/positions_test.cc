#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/positions/positions.h"
#include "schema/schema_helpers.h"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Deltas = std::vector<std::uint32_t>;
using schema_testing::hex;

// Writes terms (each a list of documents' deltas) and returns the bytes and
// each term's end offset.
struct Written {
  Bytes bytes;
  std::vector<std::uint64_t> ends;
};
Written write_terms(const std::vector<std::vector<Deltas>>& terms) {
  VecWriter out;
  PositionSerializer serializer(out);
  Written written;
  for (const auto& docs : terms) {
    for (const Deltas& doc : docs) serializer.write_positions_delta(doc);
    EXPECT_TRUE(serializer.close_term());
    written.ends.push_back(serializer.written_bytes());
  }
  EXPECT_TRUE(serializer.close());
  written.bytes = out.take();
  return written;
}

PositionReader open_ok(const Bytes& bytes) {
  auto reader = PositionReader::open(OwnedBytes(bytes));
  EXPECT_TRUE(reader) << (reader ? "" : reader.error().message());
  return std::move(*reader);
}

TEST(PositionSerializer, ExampleBytes) {
  EXPECT_EQ(hex(write_terms({{{0, 2}, {7}}}).bytes), "80808287");
  EXPECT_EQ(hex(write_terms({{{}}}).bytes), "80");
  EXPECT_EQ(hex(write_terms({{}}).bytes), "80");

  const Written ones = write_terms({{Deltas(100, 1), Deltas(30, 1)}});
  EXPECT_EQ(hex(ones.bytes), "8101" + std::string(32, 'f') + "8181");
  EXPECT_EQ(ones.bytes.size(), 20u);
}

TEST(PositionSerializer, TermsFollowEachOtherWithoutGaps) {
  const Written w = write_terms({{{0, 2}, {7}}, {}, {Deltas(130, 1)}});
  EXPECT_EQ(w.ends, (std::vector<std::uint64_t>{4, 5, 25}));
  EXPECT_EQ(hex(Bytes(w.bytes.begin() + 4, w.bytes.begin() + 5)), "80");
}

TEST(PositionReader, ReadsAcrossBlockAndTailAndStartsOver) {
  PositionReader reader = open_ok(write_terms({{Deltas(130, 1)}}).bytes);
  EXPECT_EQ(reader.num_deltas(), 130u);
  Deltas two(2);
  ASSERT_TRUE(reader.read(128, two));
  EXPECT_EQ(two, (Deltas{1, 1}));
  Deltas all(130);
  ASSERT_TRUE(reader.read(0, all));
  EXPECT_EQ(all, Deltas(130, 1));
  Deltas one(1);
  ASSERT_TRUE(reader.read(5, one));
  EXPECT_EQ(one, Deltas{1});
}

TEST(PositionReader, RandomRunsMatchTheWrittenDeltas) {
  std::mt19937 rng(128);
  for (std::size_t total : {0u, 1u, 127u, 128u, 129u, 1000u, 2048u}) {
    Deltas deltas(total);
    for (auto& d : deltas) d = rng() % 3 == 0 ? static_cast<std::uint32_t>(rng()) : rng() % 40;
    // Split into documents of random sizes.
    std::vector<Deltas> docs;
    for (std::size_t i = 0; i < total;) {
      const std::size_t n = std::min<std::size_t>(total - i, rng() % 300);
      docs.emplace_back(deltas.begin() + i, deltas.begin() + i + n);
      i += n;
    }
    PositionReader reader = open_ok(write_terms({docs}).bytes);
    ASSERT_EQ(reader.num_deltas(), total);
    for (int round = 0; round < 50 && total > 0; ++round) {
      const std::size_t offset = rng() % total;
      Deltas out(rng() % (total - offset + 1));
      ASSERT_TRUE(reader.read(offset, out));
      EXPECT_TRUE(std::equal(out.begin(), out.end(), deltas.begin() + offset)) << total << " @" << offset;
    }
    Deltas past(1);
    EXPECT_FALSE(reader.read(total, past));
    EXPECT_TRUE(reader.read(total, std::span<std::uint32_t>()));
  }
}

TEST(PositionReader, CorruptTermsAreInvalidData) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  Bytes block_missing_bytes = {0x81, 0x05};
  block_missing_bytes.resize(2 + 79, 0);
  Bytes too_long_tail = {0x80};
  too_long_tail.resize(1 + 128, 0x81);
  const Case cases[] = {
      {"empty", {}, "Reach end of buffer while reading VInt"},
      {"cut count", {0x01}, "Reach end of buffer while reading VInt"},
      {"widths past the end", {0x83, 0x01}, "positions: widths past the term's bytes"},
      {"width 33", {0x81, 33}, "block width above 32 bits"},
      {"packed block short", block_missing_bytes, "packed block past the end of its data"},
      {"tail cut in a VInt", {0x80, 0x81, 0x05}, "Reach end of buffer while reading VInt"},
      {"tail above 32 bits", {0x80, 0x00, 0x00, 0x00, 0x00, 0x40, 0x80}, "Corrupted data. Invalid VInt 32"},
      {"tail longer than a block", too_long_tail, "positions: more tail deltas than a block"},
  };
  for (const Case& c : cases) {
    auto reader = PositionReader::open(OwnedBytes(c.bytes));
    ASSERT_FALSE(reader) << c.name;
    EXPECT_EQ(reader.error().kind(), IoErrorKind::InvalidData) << c.name;
    EXPECT_EQ(reader.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace orvane
