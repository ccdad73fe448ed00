#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/endian.h"
#include "base/program_fault.h"
#include "orvane/stacker/arena_hashmap.h"
#include "orvane/stacker/expull.h"
#include "orvane/stacker/memory_arena.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(MemoryArena, FillsPageZeroThenAddsPageOne) {
  MemoryArena arena;
  EXPECT_EQ(arena.mem_usage(), std::size_t{1} << 20);
  EXPECT_EQ(arena.allocate_space(1000).raw(), 0u);
  std::size_t used = 1000;
  while (used < MemoryArena::kPageSize) {
    const std::size_t step = std::min<std::size_t>(65536, MemoryArena::kPageSize - used);
    EXPECT_EQ(arena.allocate_space(step).page_id(), 0u);
    used += step;
  }
  EXPECT_EQ(arena.num_pages(), 1u);
  const Addr next = arena.allocate_space(1);
  EXPECT_EQ(next.raw(), 0x100000u);
  EXPECT_EQ(arena.mem_usage(), std::size_t{2} << 20);
  // Fresh pages read as zeros; writes land where the address says.
  EXPECT_EQ(arena.read_u32(Addr::from_raw(16)), 0u);
  arena.write_u32(Addr::from_raw(0x100000), 0xA1B2C3D4u);
  EXPECT_EQ(*arena.slice(Addr::from_raw(0x100000), 1), 0xD4);
  EXPECT_EQ(Addr::from_raw(5).debug(), "Addr(5)");
}

TEST(MemoryArena, A4097thPageIsAProgramFault) {
  MemoryArena arena;
  for (std::size_t i = 1; i < MemoryArena::kMaxPages; ++i) arena.add_page(16);
  EXPECT_EQ(arena.num_pages(), 4096u);
  try {
    arena.add_page(16);
    FAIL() << "no fault";
  } catch (const quarn::base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "assertion failed: page_id < 4096");
  }
}

TEST(ExpUnrolledLinkedList, GrowsInDoublingBlocksAndReadsBack) {
  struct Case {
    std::size_t total;
    std::size_t chunk;
    std::uint32_t block_num;
    std::uint16_t remaining_cap;
  };
  // 100 bytes: blocks 8 + 16 + 32 + 64; 1 MiB in 3000-byte chunks reaches
  // the 32768-byte blocks.
  for (const Case& c : {Case{0, 1, 2, 0}, Case{8, 1, 3, 0}, Case{9, 9, 4, 15}, Case{100, 1, 6, 20},
                        Case{1 << 20, 3000, 46, 32760}}) {
    MemoryArena arena;
    ExpUnrolledLinkedList list;
    ExpUnrolledLinkedListWriter writer(list, arena);
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < c.total; ++i) expected.push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
    for (std::size_t i = 0; i < c.total; i += c.chunk) {
      writer.extend_from_slice(std::span(expected).subspan(i, std::min(c.chunk, c.total - i)));
    }
    EXPECT_EQ(list.block_num, c.block_num) << c.total;
    EXPECT_EQ(list.remaining_cap, c.remaining_cap) << c.total;
    std::vector<std::uint8_t> out = {0xEE};
    list.read_to_end(arena, out);
    ASSERT_EQ(out.size(), c.total + 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1)) << c.total;
  }
}

TEST(ExpUnrolledLinkedList, ListsSharingAnArenaInterleave) {
  MemoryArena arena;
  ExpUnrolledLinkedList a;
  ExpUnrolledLinkedList b;
  std::vector<std::uint8_t> want_a;
  std::vector<std::uint8_t> want_b;
  for (std::uint8_t i = 0; i < 200; ++i) {
    const std::uint8_t x[2] = {i, static_cast<std::uint8_t>(i ^ 0x55)};
    ExpUnrolledLinkedListWriter(a, arena).extend_from_slice(std::span(x, 1));
    ExpUnrolledLinkedListWriter(b, arena).extend_from_slice(std::span(x, 2));
    want_a.push_back(x[0]);
    want_b.insert(want_b.end(), x, x + 2);
  }
  std::vector<std::uint8_t> got_a;
  std::vector<std::uint8_t> got_b;
  a.read_to_end(arena, got_a);
  b.read_to_end(arena, got_b);
  EXPECT_EQ(got_a, want_a);
  EXPECT_EQ(got_b, want_b);
}

TEST(ExpUnrolledLinkedList, CorruptMetadataIsAProgramFault) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  const std::uint8_t byte = 1;
  ExpUnrolledLinkedListWriter(list, arena).extend_from_slice(std::span(&byte, 1));
  list.remaining_cap = 9;
  try {
    std::vector<std::uint8_t> out;
    list.read_to_end(arena, out);
    FAIL() << "no fault";
  } catch (const quarn::base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(),
                 "ExpUnrolledLinkedList metadata corruption detected: remaining_cap (9) > block_size (8). This "
                 "indicates a serious bug, please report! (block_num=3, head=Addr(0), tail=Addr(1))");
  }
}

TEST(FastShortSliceCompare, Cases) {
  const std::string k17(17, 'q');
  std::string k17b = k17;
  k17b[16] = 'r';
  std::string k40(40, 'z');
  std::string k40b = k40;
  k40b[20] = 'y';
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  for (const Case& c : {Case{"", "", true}, Case{"a", "a", true}, Case{"ab", "ac", false}, Case{"abc", "ab", false},
                        Case{"abcd", "abce", false}, Case{"abcde", "abcde", true}, Case{"abcdefg", "abcdefh", false},
                        Case{"abcdefgh", "abcdefgh", true}, Case{"0123456789abcdef", "0123456789abcdeF", false},
                        Case{k17, k17, true}, Case{k17, k17b, false}, Case{k40, k40, true}, Case{k40, k40b, false}}) {
    EXPECT_EQ(fast_short_slice_compare(bytes_of(c.a), bytes_of(c.b)), c.equal) << c.a << " / " << c.b;
  }
}

std::uint32_t count_updater(std::optional<std::uint32_t> v) { return v ? *v + 1 : 1; }

TEST(ArenaHashMap, ResizesAtHalfFull) {
  ArenaHashMap map;
  EXPECT_EQ(map.capacity(), 4u);
  std::vector<std::size_t> resized_before;
  for (std::uint32_t i = 1; i <= 24; ++i) {
    const std::size_t before = map.capacity();
    const std::string key = "key" + std::to_string(i);
    map.mutate_or_create<std::uint32_t>(bytes_of(key), count_updater);
    if (map.capacity() != before) resized_before.push_back(i);
  }
  EXPECT_EQ(resized_before, (std::vector<std::size_t>{3, 5, 9, 17}));
  EXPECT_EQ(map.capacity(), 64u);
  EXPECT_EQ(map.len(), 24u);
  EXPECT_EQ(map.mem_usage(), 64u * 8 + (1u << 20));
  for (std::uint32_t i = 1; i <= 24; ++i) {
    EXPECT_EQ(map.get<std::uint32_t>(bytes_of("key" + std::to_string(i))), 1u);
  }
}

TEST(ArenaHashMap, CountsUpdatesAndIteratesEveryEntry) {
  ArenaHashMap map = ArenaHashMap::with_capacity(100);
  EXPECT_EQ(map.capacity(), 64u);
  std::map<std::string, std::uint32_t> expected;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    const std::string key = std::to_string(i * 7919 % 1201);
    map.mutate_or_create<std::uint32_t>(bytes_of(key), count_updater);
    ++expected[key];
  }
  EXPECT_EQ(map.len(), expected.size());
  std::map<std::string, std::uint32_t> seen;
  for (const auto& [key, value] : map.iter()) {
    seen[std::string(key.begin(), key.end())] = map.read_value<std::uint32_t>(value);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(map.get<std::uint32_t>(bytes_of("not there")), std::nullopt);
}

TEST(ArenaHashMap, KeysWithEqualHashesStayApart) {
  // Birthday search for two 8-byte keys with the same 32-bit hash (4-byte
  // keys cannot collide: the hash is a bijection on them).
  std::unordered_map<std::uint32_t, std::uint64_t> first;
  std::uint8_t a[8];
  std::uint8_t b[8];
  bool found = false;
  for (std::uint64_t i = 0; !found && i < 1'000'000; ++i) {
    std::uint8_t key[8];
    quarn::base::store_le<std::uint64_t>(key, i * 0x9E3779B97F4A7C15ull);
    const auto [it, fresh] = first.emplace(murmurhash2(key), i);
    if (!fresh) {
      quarn::base::store_le<std::uint64_t>(a, it->second * 0x9E3779B97F4A7C15ull);
      quarn::base::store_le<std::uint64_t>(b, i * 0x9E3779B97F4A7C15ull);
      found = true;
    }
  }
  ASSERT_TRUE(found);
  ASSERT_EQ(murmurhash2(a), murmurhash2(b));
  ArenaHashMap map;
  map.mutate_or_create<std::uint64_t>(a, [](std::optional<std::uint64_t>) { return std::uint64_t{11}; });
  map.mutate_or_create<std::uint64_t>(b, [](std::optional<std::uint64_t> v) {
    EXPECT_FALSE(v.has_value());
    return std::uint64_t{22};
  });
  EXPECT_EQ(map.len(), 2u);
  EXPECT_EQ(map.get<std::uint64_t>(a), 11u);
  EXPECT_EQ(map.get<std::uint64_t>(b), 22u);
}

TEST(ArenaHashMap, LongAndEmptyKeys) {
  ArenaHashMap map;
  std::vector<std::uint8_t> long_key(70000);
  for (std::size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<std::uint8_t>(i % 253);
  map.mutate_or_create<std::uint32_t>(long_key, count_updater);
  // Stored and found as its first 65,535 bytes.
  const auto entries = map.iter();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first.size(), 65535u);
  EXPECT_EQ(map.get<std::uint32_t>(std::span(long_key).first(65535)), 1u);
  EXPECT_EQ(murmurhash2(long_key), murmurhash2(std::span(long_key).first(65535)));

  const std::size_t pages = map.arena().num_pages();
  map.mutate_or_create<std::uint32_t>({}, count_updater);
  map.mutate_or_create<std::uint32_t>({}, count_updater);
  EXPECT_EQ(map.get<std::uint32_t>({}), 2u);
  EXPECT_EQ(map.len(), 2u);
  EXPECT_EQ(map.arena().num_pages(), pages);
}

// A model of the hash written from its description, in Python.
TEST(Murmurhash2, AgreesWithAPythonModel) {
  const char* code = R"PY(
import sys
M = 0x5BD1E995
for line in sys.stdin:
    key = bytes.fromhex(line.strip())[:65535]
    h = 0xC13F64AF ^ len(key)
    whole = len(key) // 4 * 4
    for i in range(0, whole, 4):
        k = int.from_bytes(key[i:i + 4], 'little')
        k = k * M & 0xFFFFFFFF
        k ^= k >> 24
        k = k * M & 0xFFFFFFFF
        h = (h * M & 0xFFFFFFFF) ^ k
    rest = key[whole:]
    if rest:
        for j, b in enumerate(rest):
            h ^= b << (8 * j)
        h = h * M & 0xFFFFFFFF
    h ^= h >> 13
    h = h * M & 0xFFFFFFFF
    h ^= h >> 15
    print(h)
)PY";
  std::vector<std::vector<std::uint8_t>> keys = {{}, {0x61}, {0x61, 0x62}, {1, 2, 3}, {0xFF, 0xFE, 0xFD, 0xFC},
                                                 {1, 2, 3, 4, 5, 6, 7}};
  keys.emplace_back(70000, 0xA5);
  std::string input;
  for (const auto& key : keys) {
    for (std::uint8_t b : key) input += fmt::format("{:02x}", b);
    input += "\n";
  }
  const std::string python = quarn::testing::python_with({"sys"});
  ASSERT_FALSE(python.empty());
  std::istringstream answer(quarn::testing::run_python(python, {"-c", code}, input));
  for (const auto& key : keys) {
    std::uint32_t expected = 0;
    ASSERT_TRUE(answer >> expected);
    EXPECT_EQ(murmurhash2(key), expected) << key.size();
  }
}

TEST(ArenaHashMap, ZeroTableSizeIsAProgramFault) {
  try {
    (void)ArenaHashMap::with_capacity(0);
    FAIL() << "no fault";
  } catch (const quarn::base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "assertion failed: n > 0");
  }
}

TEST(SharedArenaHashMap, MapsShareOneArena) {
  MemoryArena arena;
  SharedArenaHashMap left;
  SharedArenaHashMap right;
  left.mutate_or_create<std::uint32_t>(bytes_of("x"), arena, [](auto) { return 1u; });
  right.mutate_or_create<std::uint32_t>(bytes_of("x"), arena, [](auto) { return 2u; });
  EXPECT_EQ(left.get<std::uint32_t>(bytes_of("x"), arena), 1u);
  EXPECT_EQ(right.get<std::uint32_t>(bytes_of("x"), arena), 2u);
}

}  // namespace
}  // namespace orvane
