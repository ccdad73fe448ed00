#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "base/endian.h"
#include "orvane/columnar/column_index/optional_index.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::uint32_t>;

Bytes serialize_rows(const Rows& rows, std::uint32_t num_rows) {
  VecWriter out;
  EXPECT_TRUE(serialize_optional_index(U32Iterable(rows), num_rows, out));
  return out.take();
}

OptionalIndex open_bytes(const Bytes& bytes) {
  auto index = open_optional_index(OwnedBytes(bytes));
  if (!index) throw std::logic_error(index.error().message());
  return std::move(*index);
}

// Every set operation against the plain sorted list of rows.
void expect_matches_rows(const OptionalIndex& index, const Rows& rows, std::uint32_t num_rows) {
  ASSERT_EQ(index.num_rows(), num_rows);
  ASSERT_EQ(index.num_non_nulls(), rows.size());
  const std::set<std::uint32_t> set(rows.begin(), rows.end());
  std::uint32_t rank = 0;
  for (std::uint32_t row = 0; row < num_rows; ++row) {
    const bool present = set.contains(row);
    ASSERT_EQ(index.contains(row), present) << row;
    ASSERT_EQ(index.rank(row), rank) << row;
    ASSERT_EQ(index.rank_if_exists(row), present ? std::optional<std::uint32_t>(rank) : std::nullopt) << row;
    if (present) ++rank;
  }
  EXPECT_EQ(index.rank(num_rows), rows.size());
  for (std::uint32_t r = 0; r < rows.size(); ++r) ASSERT_EQ(index.select(r), rows[r]) << r;
  EXPECT_EQ(index.iter_non_null_docs(), rows);
}

Rows random_rows(std::mt19937_64& rng, std::uint32_t num_rows, double density) {
  Rows rows;
  std::bernoulli_distribution keep(density);
  for (std::uint32_t row = 0; row < num_rows; ++row) {
    if (keep(rng)) rows.push_back(row);
  }
  return rows;
}

// The first n rows of block `block`, every `step`-th position.
Rows block_rows(std::uint32_t block, std::uint32_t n, std::uint32_t step = 1) {
  Rows rows;
  for (std::uint32_t i = 0; i < n; ++i) rows.push_back(block * kElementsPerBlock + i * step);
  return rows;
}

TEST(OptionalIndex, WorkedExampleBytes) {
  const Bytes bytes = serialize_rows({1, 3}, 5);
  EXPECT_EQ(bytes, (Bytes{0x85, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}));
  expect_matches_rows(open_bytes(bytes), {1, 3}, 5);
}

TEST(OptionalIndex, BlockFormsAtTheThresholdAndAFullBlock) {
  struct Case {
    std::uint32_t n;
    std::size_t block_len;
    bool dense;
  };
  const Case cases[] = {{1, 2, false}, {5119, 10238, false}, {5120, 10240, true}, {65536, 10240, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const Rows rows = block_rows(0, c.n, c.n <= 8192 ? 8 : 1);
    const Bytes bytes = serialize_rows(rows, kElementsPerBlock);
    // VInt of 65,536 takes 3 bytes; then the block, one metadata word, the count.
    ASSERT_EQ(bytes.size(), 3 + c.block_len + 4 + 2);
    const auto word = quarn::base::load_le<std::uint32_t>(bytes.data() + 3 + c.block_len);
    EXPECT_EQ(word >> 16, c.n - 1);
    EXPECT_EQ(word & 0xFFFF, 0u);
    const OptionalIndex index = open_bytes(bytes);
    EXPECT_EQ(index.block_metas()[0].dense, c.dense);
    expect_matches_rows(index, rows, kElementsPerBlock);
  }
}

TEST(OptionalIndex, EmptyIndex) {
  const Bytes bytes = serialize_rows({}, 70000);
  EXPECT_EQ(bytes, (Bytes{0x70, 0x22, 0x84, 0x00, 0x00}));
  const OptionalIndex index = open_bytes(bytes);
  EXPECT_EQ(index.num_non_nulls(), 0u);
  for (std::uint32_t row : {0u, 1u, 65535u, 65536u, 69999u, 70000u, 4000000000u}) {
    EXPECT_EQ(index.rank(row), 0u);
    EXPECT_EQ(index.rank_if_exists(row), std::nullopt);
    if (row < 2 * kElementsPerBlock) {
      EXPECT_FALSE(index.contains(row));
    }
  }
}

TEST(OptionalIndex, UnwrittenBlocksCarryTheRunningCount) {
  const OptionalIndex index = open_bytes(serialize_rows({0, 200000}, 262144));
  const std::vector<BlockMeta>& metas = index.block_metas();
  ASSERT_EQ(metas.size(), 4u);
  EXPECT_EQ(metas[0], (BlockMeta{0, 0, false, 1}));
  EXPECT_EQ(metas[1], (BlockMeta{1, 2, false, 0}));
  EXPECT_EQ(metas[2], (BlockMeta{1, 2, false, 0}));
  EXPECT_EQ(metas[3], (BlockMeta{1, 2, false, 1}));
  EXPECT_EQ(index.select(1), 200000u);
  EXPECT_EQ(index.rank(199999), 1u);
  EXPECT_EQ(index.rank(262143), 2u);
}

TEST(OptionalIndex, RanksPastTheRowsAndBlocks) {
  const Rows rows = {5, 65540, 69999};
  const OptionalIndex index = open_bytes(serialize_rows(rows, 70000));
  EXPECT_EQ(index.num_blocks(), 2u);
  for (std::uint32_t row : {70000u, 70001u, 131072u, 0xFFFFFFFFu}) EXPECT_EQ(index.rank(row), 3u);
  EXPECT_EQ(index.rank_if_exists(131072), std::nullopt);
  EXPECT_EQ(index.rank_if_exists(0xFFFFFFFFu), std::nullopt);
  expect_matches_rows(index, rows, 70000);
}

TEST(OptionalIndex, RandomSetsAroundBothThresholdsMatchBruteForce) {
  std::mt19937_64 rng(7);
  for (double density : {0.001, 0.05, 0.078, 0.0782, 0.079, 0.5, 0.999, 1.0}) {
    SCOPED_TRACE(density);
    const std::uint32_t num_rows = 3 * kElementsPerBlock + 1234;
    const Rows rows = random_rows(rng, num_rows, density);
    expect_matches_rows(open_bytes(serialize_rows(rows, num_rows)), rows, num_rows);
  }
}

TEST(OptionalIndex, CursorServesAscendingRanksWithRepeats) {
  std::mt19937_64 rng(11);
  Rows rows = block_rows(0, 100, 3);
  const Rows dense = random_rows(rng, kElementsPerBlock, 0.4);
  for (std::uint32_t r : dense) rows.push_back(2 * kElementsPerBlock + r);
  const OptionalIndex index = OptionalIndex::for_rows(3 * kElementsPerBlock, rows);
  OptionalIndexSelectCursor cursor = index.select_cursor();
  std::uniform_int_distribution<int> step(0, 40);
  for (std::uint32_t rank = 0; rank < rows.size(); rank += static_cast<std::uint32_t>(step(rng))) {
    ASSERT_EQ(cursor.select(rank), rows[rank]) << rank;
    ASSERT_EQ(cursor.select(rank), rows[rank]) << rank;
  }
}

TEST(OptionalIndex, DenseMiniBlockBytes) {
  const DenseMiniBlock mini{0x0102030405060708ull, 0x0A0B};
  const auto bytes = mini.to_bytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0x0B, 0x0A}));
  EXPECT_EQ(DenseMiniBlock::from_bytes(bytes.data()), mini);
}

TEST(OptionalIndex, DenseRanksThatDisagreeWithTheBitsKeepSelectInTheBlock) {
  const Rows rows = block_rows(1, 6000);
  Bytes bytes = serialize_rows(rows, 2 * kElementsPerBlock);
  // Zero every bit vector of the dense block (it starts after the 3-byte
  // VInt): ranks now promise rows the bits do not hold.
  for (std::size_t m = 0; m < kMiniBlocksPerBlock; ++m) std::fill_n(bytes.begin() + 3 + 10 * m, 8, 0);
  const OptionalIndex index = open_bytes(bytes);
  OptionalIndexSelectCursor cursor(index);
  for (std::uint32_t rank = 0; rank < 6000; rank += 7) {
    const std::uint32_t row = index.select(rank);
    EXPECT_GE(row, kElementsPerBlock);
    EXPECT_LT(row, 2 * kElementsPerBlock);
    const std::uint32_t by_cursor = cursor.select(rank);
    EXPECT_GE(by_cursor, kElementsPerBlock);
    EXPECT_LT(by_cursor, 2 * kElementsPerBlock);
  }
}

TEST(OptionalIndex, CorruptBytesAreInvalidData) {
  struct Case {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, IoErrorKind::InvalidData, "optional index of 0 bytes is shorter than its block count"},
      {"one byte", {0x85}, IoErrorKind::InvalidData, "optional index of 1 bytes is shorter than its block count"},
      {"unfinished VInt", {0x05, 0x00, 0x00}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"metadata past the count", {0x85, 0x01, 0x00}, IoErrorKind::InvalidData,
       "optional index: metadata of 1 blocks does not fit in 1 bytes"},
      {"rows above u32", {0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00}, IoErrorKind::InvalidData,
       "optional index: row count 4294967296 is above u32"},
      {"block id at the block count", {0x85, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}, IoErrorKind::InvalidData,
       "optional index: block id 1 out of order or past the 1 blocks of 5 rows"},
      {"block ids repeated",
       {0x00, 0x00, 0x88, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},
       IoErrorKind::InvalidData, "optional index: block id 0 out of order or past the 2 blocks of 131072 rows"},
      {"block past its data", {0x85, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}, IoErrorKind::InvalidData,
       "optional index: block 0 reaches past the 2 bytes of block data"},
      {"more non-null rows than rows", {0x82, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00},
       IoErrorKind::InvalidData, "optional index: more non-null rows than its 2 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open_optional_index(OwnedBytes(c.bytes));
    const IoError& error = error_of(opened);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), c.message);
  }
}

// A model of the byte form written in Python from the format description.
constexpr const char* kOracle = R"PY(
import struct, sys

def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n == 0:
            out.append(b | 0x80)
            return bytes(out)
        out.append(b)

def block(positions):
    if len(positions) < 5120:
        return b"".join(struct.pack("<H", p) for p in positions)
    bits = [0] * 1024
    for p in positions:
        bits[p >> 6] |= 1 << (p & 63)
    out, rank = bytearray(), 0
    for b in bits:
        out += struct.pack("<QH", b, rank)
        rank += bin(b).count("1")
    return bytes(out)

for line in sys.stdin.read().splitlines():
    fields = [int(x) for x in line.split()]
    num_rows, rows = fields[0], fields[1:]
    blocks = {}
    for r in rows:
        blocks.setdefault(r >> 16, []).append(r & 0xFFFF)
    data, meta = bytearray(), bytearray()
    for bid in sorted(blocks):
        data += block(blocks[bid])
        meta += struct.pack("<I", ((len(blocks[bid]) - 1) << 16) | bid)
    print((vint(num_rows) + data + meta + struct.pack("<H", len(blocks))).hex())
)PY";

std::string hex(const Bytes& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(OptionalIndex, BytesEqualAPythonModelAroundBothThresholds) {
  std::mt19937_64 rng(3);
  std::ostringstream input;
  std::string expected;
  const std::uint32_t num_rows = 2 * kElementsPerBlock + 777;
  // Densities whose blocks land just below, at and above 5,120 rows, and
  // sparse and empty blocks between them.
  for (double density : {0.0, 0.0005, 0.0779, 0.0781, 0.0782, 0.0785, 0.3, 1.0}) {
    Rows rows = random_rows(rng, num_rows, density);
    input << num_rows;
    for (std::uint32_t r : rows) input << ' ' << r;
    input << '\n';
    expected += hex(serialize_rows(rows, num_rows)) + "\n";
  }
  for (std::uint32_t n : {5119u, 5120u, 5121u}) {
    const Rows rows = block_rows(1, n, 12);
    input << 3 * kElementsPerBlock;
    for (std::uint32_t r : rows) input << ' ' << r;
    input << '\n';
    expected += hex(serialize_rows(rows, 3 * kElementsPerBlock)) + "\n";
  }
  const std::string python = quarn::testing::python_with({"struct"});
  EXPECT_EQ(quarn::testing::run_python(python, {"-c", kOracle}, input.str()), expected);
}

}  // namespace
}  // namespace orvane
