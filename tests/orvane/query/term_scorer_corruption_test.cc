// Skip data that disagrees with the blocks it describes: the block-max loop
// reports DataCorruption instead of a shortened list, and never wraps
// around or walks past a block.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "orvane/common/binary.h"
#include "orvane/postings/block_bitpacker.h"
#include "orvane/query/term_query.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using quarn::testing_support::error_of;

// Two full blocks of documents 0..255 without frequencies; the skip entries
// claim `last_docs` as the blocks' last documents.
SegmentPostings two_blocks(std::array<std::uint32_t, 2> last_docs) {
  std::array<std::uint32_t, 128> docs;
  std::vector<std::uint8_t> skip;
  std::vector<std::uint8_t> blocks;
  for (std::uint32_t block = 0; block < 2; ++block) {
    for (std::uint32_t i = 0; i < 128; ++i) docs[i] = block * 128 + i;
    std::array<std::uint8_t, kMaxBlockBytes> packed;
    const unsigned width = pack_block128(docs.data(), BlockForm::Sorted, block * 128 == 0 ? 0 : block * 128 - 1,
                                         packed.data());
    blocks.insert(blocks.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(block128_num_bytes(width)));
    for (int shift = 0; shift < 32; shift += 8) skip.push_back(static_cast<std::uint8_t>(last_docs[block] >> shift));
    skip.push_back(static_cast<std::uint8_t>(width));
  }
  std::vector<std::uint8_t> bytes;
  VInt{skip.size()}.serialize_into_vec(bytes);
  bytes.insert(bytes.end(), skip.begin(), skip.end());
  bytes.insert(bytes.end(), blocks.begin(), blocks.end());
  auto block_postings = BlockSegmentPostings::open(256, OwnedBytes(std::move(bytes)), IndexRecordOption::Basic,
                                                   IndexRecordOption::Basic);
  EXPECT_TRUE(block_postings);
  return SegmentPostings(std::move(*block_postings), std::nullopt);
}

TEST(TermScorer, SkipDataDisagreeingWithItsBlocksIsDataCorruption) {
  struct Case {
    const char* name;
    std::array<std::uint32_t, 2> last_docs;
    bool corrupt;
  };
  const Case cases[] = {
      {"consistent", {127, 255}, false},
      {"a last doc past the decoded block", {200, 255}, true},
      {"a last doc below the decoded block", {100, 255}, true},
      {"a last doc that would wrap around", {0xFFFFFFFFu, 0xFFFFFFFFu}, true},
  };
  const Bm25Weight weight = Bm25Weight::for_one_term(256, 1000, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TermScorer scorer(two_blocks(c.last_docs), FieldNormReader::constant(1000, 1), weight, weight, 1.0f);
    std::vector<std::uint32_t> seen;
    const auto visited = scorer.for_each_pruning(0.0f, [&](std::uint32_t doc, float) {
      seen.push_back(doc);
      return 0.0f;
    });
    if (c.corrupt) {
      EXPECT_EQ(error_of(visited).kind(), OrvaneError::Kind::DataCorruption);
      EXPECT_LE(seen.size(), 256u);
    } else {
      ASSERT_TRUE(visited);
      EXPECT_EQ(seen.size(), 256u);
      EXPECT_EQ(seen.back(), 255u);
    }
  }
}

}  // namespace
}  // namespace orvane
