#include "orvane/sstable/writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/endian.h"
#include "base/program_fault.h"
#include "orvane/sstable/value.h"

namespace orvane::sstable {
namespace {

using Bytes = std::vector<std::uint8_t>;

ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

Bytes table_of(const std::vector<std::string>& keys) {
  VecWriter sink;
  Writer<VoidValueWriter> writer(std::make_unique<WriteRef>(sink));
  for (const std::string& key : keys) EXPECT_TRUE(writer.insert(view(key), {}));
  EXPECT_TRUE(std::move(writer).finish());
  return sink.take();
}

struct Footer {
  std::uint64_t fst_len, index_offset, num_terms;
  std::uint32_t version;
};
Footer footer_of(const Bytes& t) {
  const std::uint8_t* end = t.data() + t.size();
  return {quarn::base::load_le<std::uint64_t>(end - 28), quarn::base::load_le<std::uint64_t>(end - 20),
          quarn::base::load_le<std::uint64_t>(end - 12), quarn::base::load_le<std::uint32_t>(end - 4)};
}

TEST(SSTableWriter, EmptyTableIsThirtyTwoBytes) {
  Bytes want(32, 0);
  want[12] = 4;   // index offset
  want[28] = 3;   // version
  EXPECT_EQ(table_of({}), want);
}

TEST(SSTableWriter, OneBlockTableHasNoIndex) {
  const Bytes t = table_of({"a", "ab", "b"});
  const Footer f = footer_of(t);
  EXPECT_EQ(f.fst_len, 0u);
  EXPECT_EQ(f.num_terms, 3u);
  EXPECT_EQ(f.version, 3u);
  // One block: length, flag, keys 10 'a', 11 'b', 10 'b'; then the marker.
  const Bytes block = {7, 0, 0, 0, 0, 0x10, 'a', 0x11, 'b', 0x10, 'b'};
  EXPECT_EQ(f.index_offset, block.size() + 4);
  EXPECT_EQ(Bytes(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(block.size())), block);
  EXPECT_EQ(t.size(), block.size() + 4 + 8 + 20);
}

TEST(SSTableWriter, CutsABlockOnceTheKeySectionPasses4000Bytes) {
  // 40 keys of 100 bytes make 40 entries of 1 + 3 + suffix bytes.
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) keys.push_back(fmt::format("{:03}", i) + std::string(97, 'k'));
  const Bytes t = table_of(keys);
  const Footer f = footer_of(t);
  EXPECT_EQ(f.num_terms, 400u);
  ASSERT_GT(f.fst_len, 0u);
  auto index = SSTableIndexV3::load(
      OwnedBytes(Bytes(t.begin() + static_cast<std::ptrdiff_t>(f.index_offset), t.end() - 28)), f.fst_len);
  ASSERT_TRUE(index);
  // Each entry: header 01, shared, suffix length (2 bytes of varint when >= 128) ...
  // the block ends with the key whose entry crosses 4000 bytes.
  std::size_t section = 0;
  std::size_t last = 0;
  std::string previous;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::size_t shared = common_prefix_len(view(previous), view(keys[i]));
    Bytes entry;
    write_key_entry(shared, view(keys[i]).subspan(shared), entry);
    section += entry.size();
    previous = keys[i];
    if (section > kBlockLenThreshold) {
      last = i;
      break;
    }
  }
  ASSERT_GT(last, 0u);
  EXPECT_EQ(index->locate_with_key(view(keys[last])).value(), 0u);
  EXPECT_EQ(index->locate_with_key(view(keys[last + 1])).value(), 1u);
  EXPECT_EQ(index->locate_with_ord(last).value(), 0u);
  EXPECT_EQ(index->locate_with_ord(last + 1).value(), 1u);
  EXPECT_EQ(index->get_block(1).value()->first_ordinal, last + 1);
  // The next block starts whole: its first entry has shared length 0.
  const BlockAddr second = *index->get_block(1).value();
  BlockReader reader{OwnedBytes(Bytes(t.begin() + static_cast<std::ptrdiff_t>(second.byte_range.start),
                                      t.begin() + static_cast<std::ptrdiff_t>(second.byte_range.end)))};
  ASSERT_TRUE(reader.read_block().value());
  EXPECT_EQ(reader.buffer()[0], 0x01);
  EXPECT_EQ(reader.buffer()[1], 0x00);
}

TEST(SSTableWriter, KeysOutOfOrderStopTheProcess) {
  struct Case {
    std::string first, second, message;
  };
  for (const Case& c : std::vector<Case>{{"abc", "abc", R"(Keys should be increasing. ("abc" > "abc"))"},
                                         {"abc", "ab", R"(Keys should be increasing. ("abc" > "ab"))"}}) {
    VecWriter sink;
    Writer<VoidValueWriter> writer(std::make_unique<WriteRef>(sink));
    ASSERT_TRUE(writer.insert(view(c.first), {}));
    try {
      (void)writer.insert(view(c.second), {});
      ADD_FAILURE() << "no stop";
    } catch (const quarn::base::ProgramFault& fault) {
      EXPECT_EQ(std::string(fault.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace orvane::sstable
