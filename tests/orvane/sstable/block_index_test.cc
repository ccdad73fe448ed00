#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "base/endian.h"
#include "base/program_fault.h"
#include "fst/fst_helpers.h"
#include "orvane/sstable/sstable_index_v3.h"

namespace orvane::sstable {
namespace {

using fst::testing::Bytes;
using fst::testing::FailingWriter;
using fst::testing::Pairs;
using fst::testing::view;

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A table layout: the keys of each block, and each block's byte size.
struct Layout {
  std::vector<std::vector<std::string>> blocks;
  std::vector<std::uint64_t> sizes;

  std::vector<BlockAddr> addrs() const {
    std::vector<BlockAddr> out;
    std::uint64_t start = 0;
    std::uint64_t ordinal = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      out.push_back(BlockAddr{{start, start + sizes[i]}, ordinal});
      start += sizes[i];
      ordinal += blocks[i].size();
    }
    return out;
  }

  // Fed to the builder the way the table writer does: each block's key is
  // shortened when the next block's first key arrives.
  SSTableIndexBuilder builder() const {
    SSTableIndexBuilder builder;
    const auto block_addrs = addrs();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i > 0) builder.shorten_last_block_key_given_next_key(view(blocks[i].front()));
      builder.add_block(view(blocks[i].back()), block_addrs[i].byte_range, block_addrs[i].first_ordinal);
    }
    return builder;
  }
};

struct Serialized {
  Bytes bytes;
  std::uint64_t fst_len;
};

Serialized serialize(const SSTableIndexBuilder& builder) {
  VecWriter out;
  const std::uint64_t fst_len = builder.serialize(out).value();
  return {out.take(), fst_len};
}

SSTableIndex load(const Serialized& s) {
  auto v3 = SSTableIndexV3::load(OwnedBytes(s.bytes), s.fst_len);
  EXPECT_TRUE(v3.has_value()) << v3.error().to_string();
  return SSTableIndex(std::move(v3).value());
}

// Blocks of one key each, named by number, of `size` bytes.
Layout uniform_layout(std::size_t n, std::uint64_t size, std::size_t keys_per_block = 1) {
  Layout layout;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> keys;
    for (std::size_t j = 0; j < keys_per_block; ++j) keys.push_back(fmt::format("k{:06}-{:03}", i, j));
    layout.blocks.push_back(keys);
    layout.sizes.push_back(size);
  }
  return layout;
}

BlockAddrBlockMetadata record(const Serialized& s, std::size_t g) {
  return BlockAddrBlockMetadata::deserialize(ByteView(s.bytes).subspan(s.fst_len + 8 + g * 36));
}

std::uint64_t metadata_len(const Serialized& s) { return quarn::base::load_le<std::uint64_t>(&s.bytes[s.fst_len]); }

TEST(SSTableIndexBuilder, ShortensBlockKeys) {
  struct Case {
    Bytes left;
    Bytes right;
    Bytes shortened;
  };
  const Case cases[] = {
      {{'a', 'b', 'c'}, {'a', 'b', 'd'}, {'a', 'b', 'c'}},
      {{'a', 'b', 'c', 'z'}, {'a', 'b', 'd'}, {'a', 'b', 'c', 'z' + 1}},
      {{'a', 'b', 255, 255, 'x'}, {'a', 'c'}, {'a', 'b', 255, 255, 'y'}},
      {{'a', 'b', 255, 255}, {'a', 'c'}, {'a', 'b', 255, 255}},
      {{'a', 'b'}, {'a', 'b', 'c'}, {'a', 'b'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.left) + " before " + text(c.right));
    SSTableIndexBuilder builder;
    builder.add_block(c.left, {0, 10}, 0);
    builder.shorten_last_block_key_given_next_key(c.right);
    EXPECT_EQ(builder.blocks().back().last_key_or_greater, c.shortened);
  }
  SSTableIndexBuilder empty;
  empty.shorten_last_block_key_given_next_key(view("a"));
  EXPECT_TRUE(empty.blocks().empty());

  SSTableIndexBuilder out_of_order;
  out_of_order.add_block(view("b"), {0, 1}, 0);
  EXPECT_THROW(out_of_order.shorten_last_block_key_given_next_key(view("b")), quarn::base::ProgramFault);
}

TEST(SSTableIndexBuilder, OneBlockWritesNothing) {
  const Serialized s = serialize(uniform_layout(1, 100).builder());
  EXPECT_EQ(s.fst_len, 0u);
  EXPECT_TRUE(s.bytes.empty());
  EXPECT_EQ(serialize(SSTableIndexBuilder{}).fst_len, 0u);
}

TEST(SSTableIndexBuilder, TwoBlocks) {
  Layout layout;
  layout.blocks = {{"apple", "apricot"}, {"banana"}};
  layout.sizes = {40, 25};
  const Serialized s = serialize(layout.builder());
  ASSERT_GT(s.fst_len, 0u);
  // The first bound is shortened: "apricot" and "banana" differ at the
  // first byte, so the second byte grows and ends the key.
  const fst::Fst fst_index = fst::testing::open_fst(Bytes(s.bytes.begin(), s.bytes.begin() + s.fst_len));
  EXPECT_EQ(fst::testing::stream_pairs(fst_index), (Pairs{{"aq", 0}, {"banana", 1}}));
  EXPECT_EQ(metadata_len(s), 36u);
  const BlockAddrBlockMetadata meta = record(s, 0);
  EXPECT_EQ(meta.extra_blocks, 1);
  EXPECT_EQ(meta.addr_offset, 0u);
  EXPECT_EQ(meta.ref_byte_start, 0u);
  EXPECT_EQ(meta.ref_first_ordinal, 0u);

  const SSTableIndex index = load(s);
  EXPECT_EQ(index.get_block(0).value(), (BlockAddr{{0, 40}, 0}));
  EXPECT_EQ(index.get_block(1).value(), (BlockAddr{{40, 65}, 2}));
  EXPECT_EQ(index.get_block(2).value(), std::nullopt);
}

TEST(SSTableIndexBuilder, IdenticalBlocksPackInOneBit) {
  const Serialized s = serialize(uniform_layout(128, 4096, 3).builder());
  ASSERT_EQ(metadata_len(s), 36u);
  const BlockAddrBlockMetadata meta = record(s, 0);
  EXPECT_EQ(meta.byte_slope, 4096u);
  EXPECT_EQ(meta.ordinal_slope, 3u);
  EXPECT_EQ(meta.byte_bits, 1);
  EXPECT_EQ(meta.ordinal_bits, 1);
  EXPECT_EQ(meta.extra_blocks, 127);
  // 127 pairs of 1-bit fields and the end field: 255 bits.
  EXPECT_EQ(s.bytes.size() - s.fst_len - 8 - 36, 32u);
}

TEST(SSTableIndex, GroupOfOneBlock) {
  const Layout layout = uniform_layout(129, 100, 2);
  const Serialized s = serialize(layout.builder());
  ASSERT_EQ(metadata_len(s), 72u);
  const BlockAddrBlockMetadata last = record(s, 1);
  EXPECT_EQ(last.extra_blocks, 0);
  EXPECT_EQ(last.ordinal_slope, 0u);
  EXPECT_EQ(last.ordinal_bits, 1);
  EXPECT_EQ(last.ref_byte_start, 12'800u);
  EXPECT_EQ(last.ref_first_ordinal, 256u);
  // Its packed data is the end field alone.
  EXPECT_EQ(s.bytes.size() - s.fst_len - 8 - 72 - last.addr_offset, (last.byte_bits + 7u) / 8u);

  const SSTableIndex index = load(s);
  EXPECT_EQ(index.get_block(128).value(), (BlockAddr{{12'800, 12'900}, 256}));
  EXPECT_EQ(index.locate_with_ord(256).value(), 128u);
  EXPECT_EQ(index.locate_with_ord(255).value(), 127u);
  EXPECT_EQ(index.locate_with_ord(254).value(), 127u);
  EXPECT_EQ(index.locate_with_ord(100'000).value(), 128u);
  // Past the last block: inside the last group's range and in a missing group.
  EXPECT_EQ(index.get_block(129).value(), std::nullopt);
  EXPECT_EQ(index.get_block(1000).value(), std::nullopt);
}

TEST(SSTableIndex, LocateWithKey) {
  Layout layout;
  layout.blocks = {{"b", "c"}, {"e", "f"}, {"h"}};
  layout.sizes = {10, 10, 10};
  const SSTableIndex index = load(serialize(layout.builder()));
  struct Case {
    std::string key;
    std::optional<std::uint64_t> block;
  };
  // The bounds are "c", "f" and "h".
  const Case cases[] = {
      {"", 0}, {"a", 0}, {"c", 0}, {"cz", 1}, {"d", 1}, {"f", 1}, {"g", 2}, {"h", 2}, {"ha", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(index.locate_with_key(view(c.key)).value(), c.block);
    const auto addr = index.get_block_with_key(view(c.key)).value();
    if (c.block) {
      EXPECT_EQ(addr, index.get_block(*c.block).value());
    } else {
      EXPECT_EQ(addr, std::nullopt);
    }
  }
}

TEST(SSTableIndex, SingleBlockForm) {
  const SSTableIndex index(SingleBlock::over(500));
  const BlockAddr block{{0, 500}, 0};
  for (const std::string key : {"", "a", "zzz"}) {
    EXPECT_EQ(index.locate_with_key(view(key)).value(), 0u);
    EXPECT_EQ(index.get_block_with_key(view(key)).value(), block);
  }
  EXPECT_EQ(index.locate_with_ord(0).value(), 0u);
  EXPECT_EQ(index.locate_with_ord(12345).value(), 0u);
  EXPECT_EQ(index.get_block(7).value(), block);
  auto iter = index.get_block_for_automaton(AlwaysMatch{}).value();
  EXPECT_EQ(iter.next().value(), (std::pair<std::uint64_t, BlockAddr>{0, block}));
  EXPECT_EQ(iter.next().value(), std::nullopt);
}

TEST(SSTableIndex, BlockMatchTest) {
  EXPECT_FALSE(can_block_match_automaton(view("b"), view("b"), AlwaysMatch{}));
  EXPECT_FALSE(can_block_match_automaton(view("c"), view("b"), AlwaysMatch{}));
  EXPECT_TRUE(can_block_match_automaton(view("a"), view("b"), AlwaysMatch{}));
  EXPECT_TRUE(can_block_match_automaton(std::nullopt, view(""), AlwaysMatch{}));
}

TEST(SSTableIndex, FindBestSlope) {
  using Pairs64 = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    Pairs64 pairs;
    std::uint32_t slope;
    std::uint8_t width;
  };
  const Case cases[] = {
      {{}, 0, 1},
      {{{1, 10}, {2, 20}, {3, 30}}, 10, 1},
      // Slopes 10 and 12: the line through them has slope (10 + 36 + 2) / 4
      // = 12; the deviation of (1, 10) is -2, which takes 2 bits plus sign.
      {{{1, 10}, {3, 36}}, 12, 3},
      {{{1, std::uint64_t{1} << 60}}, 0, 65},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_best_slope(c.pairs), (std::pair{c.slope, c.width}));
  }
}

TEST(SSTableIndexBuilder, WriteErrorsAreReturned) {
  const SSTableIndexBuilder builder = uniform_layout(300, 100).builder();
  const std::size_t full = serialize(builder).bytes.size();
  // In the header, among the nodes, and in the block address store.
  for (std::size_t budget : {std::size_t{3}, std::size_t{200}, full - 5}) {
    SCOPED_TRACE(budget);
    FailingWriter out(budget);
    auto written = builder.serialize(out);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), IoError(IoErrorKind::Other, "disk full"));
  }
}

TEST(SSTableIndex, FstErrorsBecomeIoErrors) {
  const IoError io(IoErrorKind::WriteZero, "failed to write whole buffer");
  EXPECT_EQ(fst_error_to_io_error(io), io);
  const IoError converted = fst_error_to_io_error(fst::Error::duplicate_key(view("a")));
  EXPECT_EQ(converted.kind(), IoErrorKind::Other);
  EXPECT_EQ(converted.message(), "Error inserting duplicate key: a.");
}

// Random tables: every block address, every key's block and every
// ordinal's block must come back.
TEST(SSTableIndex, RandomLayoutsRoundTrip) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::size_t num_keys = std::uniform_int_distribution<std::size_t>(2, 3000)(rng);
    std::set<std::string> key_set;
    while (key_set.size() < num_keys) {
      std::string key(std::uniform_int_distribution<std::size_t>(0, 12)(rng), '\0');
      for (char& ch : key) ch = static_cast<char>(std::uniform_int_distribution<int>(0, round % 2 ? 255 : 3)(rng));
      key_set.insert(key);
    }
    const std::vector<std::string> keys(key_set.begin(), key_set.end());
    Layout layout;
    const std::size_t max_block_keys = round % 3 == 0 ? 1 : 40;
    for (std::size_t i = 0; i < keys.size();) {
      const std::size_t n =
          std::min(keys.size() - i, std::uniform_int_distribution<std::size_t>(1, max_block_keys)(rng));
      layout.blocks.emplace_back(keys.begin() + static_cast<std::ptrdiff_t>(i),
                                 keys.begin() + static_cast<std::ptrdiff_t>(i + n));
      layout.sizes.push_back(std::uniform_int_distribution<std::uint64_t>(1, round % 4 == 1 ? 1'000'000 : 5000)(rng));
      i += n;
    }
    const Serialized s = serialize(layout.builder());
    const std::vector<BlockAddr> addrs = layout.addrs();
    const SSTableIndex index = addrs.size() == 1 ? SSTableIndex(SingleBlock::over(layout.sizes[0])) : load(s);

    auto iter = index.get_block_for_automaton(AlwaysMatch{}).value();
    for (std::size_t b = 0; b < addrs.size(); ++b) {
      ASSERT_EQ(index.get_block(b).value(), addrs[b]) << "block " << b;
      ASSERT_EQ(iter.next().value(), (std::pair<std::uint64_t, BlockAddr>{b, addrs[b]}));
      for (std::size_t j = 0; j < layout.blocks[b].size(); ++j) {
        ASSERT_EQ(index.locate_with_key(view(layout.blocks[b][j])).value(), b);
        ASSERT_EQ(index.locate_with_ord(addrs[b].first_ordinal + j).value(), b);
      }
    }
    EXPECT_EQ(iter.next().value(), std::nullopt);
    EXPECT_EQ(index.locate_with_key(view(keys.back() + '\0')).value(), std::nullopt);
  }
}

TEST(SSTableIndex, DamagedIndexesAreCorruption) {
  const Serialized good = serialize(uniform_layout(200, 300, 2).builder());
  const std::size_t store_at = good.fst_len;
  const std::size_t records_at = store_at + 8;
  const std::size_t addrs_at = records_at + metadata_len(good);
  auto with = [&](auto change) {
    Serialized s = good;
    change(s);
    return s;
  };
  auto set_u64 = [](Bytes& bytes, std::size_t at, std::uint64_t value) {
    quarn::base::store_le<std::uint64_t>(&bytes[at], value);
  };
  struct Case {
    const char* name;
    Serialized index;
  };
  const Case cases[] = {
      {"transducer length past the data", with([&](Serialized& s) { s.fst_len = s.bytes.size() + 1; })},
      {"transducer does not open", with([&](Serialized& s) { s.bytes[0] = 9; })},
      {"store shorter than 8 bytes", with([&](Serialized& s) { s.bytes.resize(store_at + 7); })},
      {"M beyond the bytes", with([&](Serialized& s) { set_u64(s.bytes, store_at, s.bytes.size()); })},
      {"addr_offset beyond the address area",
       with([&](Serialized& s) { set_u64(s.bytes, records_at + 36, s.bytes.size() - addrs_at + 1); })},
      {"byte width above 56", with([&](Serialized& s) { s.bytes[records_at + 33] = 57; })},
      {"ordinal width above 56", with([&](Serialized& s) { s.bytes[records_at + 36 + 32] = 57; })},
      {"block without an address", with([&](Serialized& s) { set_u64(s.bytes, store_at, 36); })},
      {"first group not at ordinal 0", with([&](Serialized& s) { set_u64(s.bytes, records_at + 16, 5); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v3 = SSTableIndexV3::load(OwnedBytes(c.index.bytes), c.index.fst_len);
    std::optional<IoError> error;
    if (!v3) {
      error = v3.error();
    } else {
      // Some lookup over every block must meet the damage.
      const SSTableIndex index(std::move(v3).value());
      auto iter = index.get_block_for_automaton(AlwaysMatch{});
      while (!error && iter) {
        auto next = iter->next();
        if (!next) error = next.error();
        if (next && !*next) break;
      }
      for (std::uint64_t ordinal = 0; !error && ordinal < 400; ordinal += 3) {
        auto block = index.locate_with_ord(ordinal);
        if (!block) error = block.error();
      }
      auto by_key = index.get_block_with_key(view("k000199-001"));
      if (!error && !by_key) error = by_key.error();
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(error->message(), "SSTable corruption");
  }
}

}  // namespace
}  // namespace orvane::sstable
