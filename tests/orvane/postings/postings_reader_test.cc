#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/common/bitset.h"
#include "orvane/postings/inverted_index_reader.h"
#include "orvane/schema/schema.h"
#include "orvane/schema/term.h"
#include "postings/written_field.h"
#include "schema/schema_helpers.h"

namespace orvane {
namespace {

using postings_testing::PostedDoc;
using postings_testing::random_docs;
using postings_testing::TermSpec;
using postings_testing::WrittenField;
using R = IndexRecordOption;

std::vector<PostedDoc> docs_from(std::uint32_t first, std::size_t count, std::uint32_t tf = 1) {
  std::vector<PostedDoc> docs;
  for (std::size_t i = 0; i < count; ++i) {
    PostedDoc d{first + static_cast<std::uint32_t>(i), tf, {}};
    for (std::uint32_t k = 0; k < tf; ++k) d.positions.push_back(k * 2);
    docs.push_back(d);
  }
  return docs;
}

SegmentPostings open_postings(const WrittenField& field, const std::string& key, R requested) {
  auto postings = field.reader().read_postings_from_terminfo(field.term_info(key), requested);
  EXPECT_TRUE(postings) << postings.error().message();
  return std::move(*postings);
}

TEST(SegmentPostings, ThreeDocumentTermIsOneVariableLengthBlock) {
  const WrittenField field(R::WithFreqs, {{"t", {{3, 2, {}}, {7, 1, {}}, {8, 1, {}}}}});
  SegmentPostings postings = open_postings(field, "t", R::WithFreqs);
  const BlockSegmentPostings& block = postings.block_cursor();
  EXPECT_TRUE(block.block_is_loaded());
  EXPECT_EQ(std::vector<std::uint32_t>(block.docs().begin(), block.docs().end()), (std::vector<std::uint32_t>{3, 7, 8}));
  EXPECT_EQ(block.full_docs()[3], DOC_END);
  EXPECT_EQ(postings.doc(), 3u);
  EXPECT_EQ(postings.term_freq(), 2u);
  EXPECT_EQ(postings.advance(), 7u);
  EXPECT_EQ(postings.term_freq(), 1u);
  EXPECT_EQ(postings.advance(), 8u);
  EXPECT_EQ(postings.advance(), DOC_END);
  EXPECT_EQ(postings.doc_freq(), 3u);
}

// Every document, frequency and position read back equals what was
// written, by walking and by seeking to increasing targets.
TEST(SegmentPostings, RoundTripByRecordOptionAndLength) {
  for (const R mode : {R::Basic, R::WithFreqs, R::WithFreqsAndPositions}) {
    for (const std::size_t count : {1u, 127u, 128u, 129u, 256u, 300u, 1000u}) {
      SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << ", " << count << " documents");
      const std::vector<PostedDoc> docs = random_docs(count, static_cast<std::uint32_t>(count) * 7 + 1);
      const WrittenField field(mode, {{"t", docs}});
      SegmentPostings postings = open_postings(field, "t", R::WithFreqsAndPositions);
      EXPECT_EQ(postings.has_freq(), mode != R::Basic);
      EXPECT_EQ(postings.has_positions(), mode == R::WithFreqsAndPositions);
      for (const PostedDoc& expected : docs) {
        ASSERT_EQ(postings.doc(), expected.doc);
        EXPECT_EQ(postings.term_freq(), mode == R::Basic ? 1u : expected.tf);
        std::vector<std::uint32_t> positions;
        ASSERT_TRUE(postings.append_positions_with_offset(0, positions));
        EXPECT_EQ(positions, mode == R::WithFreqsAndPositions ? expected.positions : std::vector<std::uint32_t>{});
        postings.advance();
      }
      EXPECT_EQ(postings.doc(), DOC_END);

      SegmentPostings seeking = open_postings(field, "t", R::WithFreqs);
      for (std::uint32_t target = 0; target <= docs.back().doc + 3; target += 17) {
        const auto it = std::lower_bound(docs.begin(), docs.end(), target,
                                         [](const PostedDoc& d, std::uint32_t t) { return d.doc < t; });
        const std::uint32_t expected = it == docs.end() ? DOC_END : it->doc;
        ASSERT_EQ(seeking.seek(target), expected) << "target " << target;
        if (it != docs.end() && mode != R::Basic) {
          EXPECT_EQ(seeking.term_freq(), it->tf);
        }
      }
    }
  }
}

TEST(SegmentPostings, PositionsOfTheSecondBlockStartAfterTheFirstBlocksSum) {
  // The 130th document is the second of the second block: its positions
  // start at the first block's frequency sum plus the 129th's frequency.
  std::vector<PostedDoc> docs = docs_from(0, 200, 2);
  docs[128] = {128, 3, {1, 4, 9}};
  docs[129] = {129, 2, {7, 30}};
  const WrittenField field(R::WithFreqsAndPositions, {{"t", docs}});
  SegmentPostings postings = open_postings(field, "t", R::WithFreqsAndPositions);
  EXPECT_EQ(postings.seek(129), 129u);
  EXPECT_EQ(postings.block_cursor().skip_reader().position_offset(), 256u);
  std::vector<std::uint32_t> positions{99};
  ASSERT_TRUE(postings.append_positions_with_offset(10, positions));
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{99, 17, 40}));
}

TEST(SegmentPostings, TermsWrittenWithoutFrequenciesInAFreqField) {
  const WrittenField field(R::WithFreqs, {{"a300", docs_from(5, 300), false}, {"b3", docs_from(5, 3), false}});
  // 300 documents: two 5-byte skip entries, shorter than 16 bytes, so the
  // entries are read as documents-only ones and frequencies are not read.
  const termdict::TermInfo many = field.term_info("a300");
  EXPECT_EQ(field.postings_bytes()[8 + many.postings_range.start], 0x8a);  // skip length 10
  SegmentPostings postings = open_postings(field, "a300", R::WithFreqs);
  EXPECT_FALSE(postings.has_freq());
  for (std::uint32_t doc = 5; doc < 305; ++doc) {
    ASSERT_EQ(postings.doc(), doc);
    EXPECT_EQ(postings.term_freq(), 1u);
    postings.advance();
  }
  EXPECT_EQ(postings.doc(), DOC_END);
  // 3 documents: frequencies are read, but none follow the deltas.
  SegmentPostings few = open_postings(field, "b3", R::WithFreqs);
  EXPECT_TRUE(few.has_freq());
  EXPECT_EQ(few.doc(), 5u);
  EXPECT_EQ(few.term_freq(), 1u);
}

TEST(SegmentPostings, SeekPastTheEndAndAdvanceAfterIt) {
  for (const std::size_t count : {3u, 128u, 300u}) {
    SCOPED_TRACE(count);
    const WrittenField field(R::WithFreqs, {{"t", docs_from(0, count)}});
    SegmentPostings postings = open_postings(field, "t", R::WithFreqs);
    EXPECT_EQ(postings.seek(static_cast<std::uint32_t>(count) + 10), DOC_END);
    EXPECT_EQ(postings.advance(), DOC_END);
    EXPECT_EQ(postings.seek(DOC_END), DOC_END);
  }
}

// Postings without positions append none: positions requested on a freq
// field, and non-text JSON values, written without frequencies and so
// without positions even in a field that records them.
TEST(SegmentPostings, PostingsWithoutPositionsAppendNone) {
  struct Case {
    std::string name;
    R mode;
    std::size_t count;
    bool record_tf;
    std::uint32_t term_freq;
  };
  const std::vector<Case> cases = {
      {"positions requested on a freq field", R::WithFreqs, 4, true, 3},
      {"3 documents without frequencies in a positions field", R::WithFreqsAndPositions, 3, false, 1},
      {"200 documents without frequencies in a positions field", R::WithFreqsAndPositions, 200, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WrittenField field(c.mode, {{"t", docs_from(1, c.count, 3), c.record_tf}});
    SegmentPostings postings = open_postings(field, "t", R::WithFreqsAndPositions);
    EXPECT_FALSE(postings.has_positions());
    EXPECT_EQ(postings.term_freq(), c.term_freq);
    std::vector<std::uint32_t> positions;
    ASSERT_TRUE(postings.append_positions_with_offset(0, positions));
    EXPECT_TRUE(positions.empty());
  }
}

TEST(SegmentPostings, BasicRequestOnAFreqFieldSkipsFrequencyBlocks) {
  const std::vector<PostedDoc> docs = random_docs(400, 3);
  const WrittenField field(R::WithFreqsAndPositions, {{"t", docs}});
  SegmentPostings postings = open_postings(field, "t", R::Basic);
  EXPECT_EQ(postings.block_cursor().freq_reading_option(), FreqReadingOption::SkipFreq);
  for (const PostedDoc& d : docs) {
    ASSERT_EQ(postings.doc(), d.doc);
    EXPECT_EQ(postings.term_freq(), 1u);
    postings.advance();
  }
}

TEST(SegmentPostings, DocFreqGivenDeletesCountsFromTheCurrentDocument) {
  const WrittenField field(R::Basic, {{"t", docs_from(0, 300)}});
  BitSet alive = BitSet::with_max_value_and_full(300);
  for (std::uint32_t doc = 0; doc < 300; doc += 3) alive.remove(doc);
  VecWriter out;
  ASSERT_TRUE(alive.serialize(out));
  auto alive_set = AliveBitSet::open(OwnedBytes(out.bytes()));
  ASSERT_TRUE(alive_set);
  SegmentPostings postings = open_postings(field, "t", R::Basic);
  EXPECT_EQ(postings.doc_freq_given_deletes(*alive_set), 200u);
  postings.seek(150);
  EXPECT_EQ(postings.doc_freq_given_deletes(*alive_set), 100u);
  EXPECT_EQ(postings.doc(), 150u);
}

TEST(SegmentPostings, DocumentsPastTheAliveSetAreNotAlive) {
  const WrittenField field(R::Basic, {{"t", docs_from(0, 300)}});
  BitSet alive = BitSet::with_max_value_and_full(100);
  VecWriter out;
  ASSERT_TRUE(alive.serialize(out));
  auto alive_set = AliveBitSet::open(OwnedBytes(out.bytes()));
  ASSERT_TRUE(alive_set);
  EXPECT_EQ(open_postings(field, "t", R::Basic).doc_freq_given_deletes(*alive_set), 100u);
}

// Files of older writers pack document ids as plain gaps (no minus one,
// flag bit clear) and frequencies unchanged.
TEST(BlockSegmentPostings, OlderSortedBlocks) {
  std::vector<std::uint32_t> docs(128);
  std::vector<std::uint32_t> freqs(128);
  for (std::uint32_t i = 0; i < 128; ++i) {
    docs[i] = 10 + 3 * i;
    freqs[i] = 1 + i % 5;
  }
  std::uint8_t packed[kMaxBlockBytes];
  std::vector<std::uint8_t> skip;
  const unsigned doc_width = pack_block128(docs.data(), BlockForm::Sorted, 0u, packed);
  std::vector<std::uint8_t> blocks(packed, packed + block128_num_bytes(doc_width));
  const unsigned tf_width = pack_block128(freqs.data(), BlockForm::Plain, std::nullopt, packed);
  blocks.insert(blocks.end(), packed, packed + block128_num_bytes(tf_width));
  const std::uint32_t last = docs.back();
  skip = {static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(last >> 8), 0, 0,
          static_cast<std::uint8_t>(doc_width), static_cast<std::uint8_t>(tf_width), 0, 0};
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(0x80 | skip.size())};
  bytes.insert(bytes.end(), skip.begin(), skip.end());
  bytes.insert(bytes.end(), blocks.begin(), blocks.end());
  bytes.insert(bytes.end(), {0x82, 0x87});  // one more document, 2 after the last, frequency 7
  auto block = BlockSegmentPostings::open(129, OwnedBytes(bytes), R::WithFreqs, R::WithFreqs);
  ASSERT_TRUE(block) << block.error().message();
  EXPECT_EQ(std::vector<std::uint32_t>(block->docs().begin(), block->docs().end()), docs);
  EXPECT_EQ(std::vector<std::uint32_t>(block->freqs().begin(), block->freqs().end()), freqs);
  block->advance();
  EXPECT_EQ(std::vector<std::uint32_t>(block->docs().begin(), block->docs().end()), std::vector<std::uint32_t>{last + 2});
  EXPECT_EQ(block->freq(0), 7u);
}

FieldNormReader norms_of(std::size_t num_docs, std::uint8_t id) {
  return FieldNormReader::from_bytes(OwnedBytes(std::vector<std::uint8_t>(num_docs, id)));
}

TEST(BlockSegmentPostings, BlockMaxScores) {
  // Block one: one document with frequency 300 (stored as 255, read as
  // 2^32 - 1). Then a last block of 72 documents.
  std::vector<PostedDoc> docs = docs_from(0, 200, 2);
  docs[50].tf = 300;
  docs[150].tf = 9;
  const FieldNormReader norms = norms_of(200, 10);
  const WrittenField field(R::WithFreqs, {{"t", docs}}, norms, 1000);
  auto reader = field.reader();
  auto block = reader.read_block_postings_from_terminfo(field.term_info("t"), R::WithFreqs);
  ASSERT_TRUE(block);
  const Bm25Weight weight = Bm25Weight::for_one_term_without_explain(200, 200, 5.0f);
  EXPECT_EQ(block->skip_reader().block_info().block_wand_term_freq, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(block->block_max_score(norms, weight), weight.term_score(10, std::numeric_limits<std::uint32_t>::max()));
  // A computed bound is cached for the block, whatever is asked next.
  const Bm25Weight other = Bm25Weight::for_one_term_without_explain(1, 200, 5.0f);
  EXPECT_EQ(block->block_max_score(norms, other), weight.term_score(10, std::numeric_limits<std::uint32_t>::max()));

  // The last block before it is decoded: the list bound, not cached. It is
  // the weight itself, since score_upper_bound() is not above every score.
  block->shallow_seek(190);
  EXPECT_FALSE(block->block_is_loaded());
  EXPECT_EQ(block->block_max_score(norms, weight), weight.weight());
  EXPECT_EQ(block->block_max_score(norms, other), other.weight());
  EXPECT_GT(weight.weight(), weight.score_upper_bound());
  block->load_block();
  EXPECT_EQ(block->block_max_score(norms, weight), weight.term_score(10, 9));
}

TEST(BlockSegmentPostings, SeekReturnsTheIndexInTheBlock) {
  const WrittenField field(R::Basic, {{"t", docs_from(0, 300)}});
  auto block = field.reader().read_block_postings_from_terminfo(field.term_info("t"), R::Basic);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->seek(5), 5u);
  EXPECT_EQ(block->seek(130), 2u);
  EXPECT_EQ(block->docs().front(), 128u);
  EXPECT_EQ(block->seek(299), 43u);
  EXPECT_EQ(block->block_len(), 44u);
  block->advance();
  EXPECT_EQ(block->block_len(), 0u);
}

TEST(InvertedIndexReader, TokenCountAndShortPostings) {
  const WrittenField field(R::Basic, {{"t", docs_from(0, 2)}}, std::nullopt, 77);
  EXPECT_EQ(field.reader().total_num_tokens(), 77u);
  for (std::size_t len : {0u, 7u}) {
    auto reader = InvertedIndexReader::create(termdict::TermDictionary::empty(),
                                              FileSlice(std::vector<std::uint8_t>(len, 1)), FileSlice::empty(), R::Basic);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind(), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(reader.error().message(), "failed to fill whole buffer");
  }
  const InvertedIndexReader empty = InvertedIndexReader::empty(R::WithFreqs);
  EXPECT_EQ(empty.total_num_tokens(), 0u);
  EXPECT_EQ(empty.record_option(), R::WithFreqs);
  EXPECT_EQ(empty.terms().num_terms(), 0u);
}

TEST(InvertedIndexReader, CorruptFramingIsAnErrorWhenOpened) {
  const WrittenField field(R::WithFreqsAndPositions, {{"t", docs_from(0, 300, 2)}});
  const termdict::TermInfo info = field.term_info("t");
  const std::size_t start = 8 + info.postings_range.start;  // skip length byte
  struct Case {
    std::string name;
    std::function<void(std::vector<std::uint8_t>&, termdict::TermInfo&)> corrupt;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"postings range past the data", [](auto&, auto& i) { i.postings_range.end += 1; },
       "term postings range outside the field's data"},
      {"positions range past the data", [](auto&, auto& i) { i.positions_range.end += 1000; },
       "term positions range outside the field's data"},
      {"skip length past the term", [&](auto& b, auto&) { b[start] = 0x7f; b[start + 1] = 0x81; },
       "postings skip data longer than the term's bytes"},
      {"skip data shorter than its blocks", [](auto&, auto& i) { i.doc_freq = 128 * 9; },
       "postings skip data shorter than its blocks"},
      {"frequency width above 32", [&](auto& b, auto&) { b[start + 1 + 5] = 33; }, "postings frequency width above 32"},
      {"packed block past the data", [&](auto& b, auto&) { b[start + 1 + 5] = 32; },
       "postings block past the term's bytes"},
      {"tail cut inside its frequencies", [](auto&, auto& i) { i.postings_range.end -= 1; },
       "Corrupted data. Invalid VInt 32"},
      {"no skip length", [](auto&, auto& i) { i.postings_range.end = i.postings_range.start; },
       "Reach end of buffer while reading VInt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = field.postings_bytes();
    termdict::TermInfo corrupt = info;
    c.corrupt(bytes, corrupt);
    const InvertedIndexReader reader = field.reader(bytes);
    auto postings = reader.read_postings_from_terminfo(corrupt, R::WithFreqsAndPositions);
    ASSERT_FALSE(postings);
    EXPECT_EQ(postings.error().message(), c.message);
  }
}

TEST(InvertedIndexReader, PostingsByTerm) {
  SchemaBuilder builder;
  const Field body = builder.add_text_field("body", TextOptions{});
  const WrittenField field(R::WithFreqs, {{"apple", docs_from(4, 2, 3)}, {"pear", docs_from(9, 1)}});
  const InvertedIndexReader reader = field.reader();
  auto apple = reader.read_postings(Term::from_field_text(body, "apple"), R::WithFreqs);
  ASSERT_TRUE(apple && apple->has_value());
  EXPECT_EQ((*apple)->doc(), 4u);
  EXPECT_EQ((*apple)->term_freq(), 3u);
  auto absent = reader.read_postings(Term::from_field_text(body, "fig"), R::WithFreqs);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_TRUE(reader.warm_postings(Term::from_field_text(body, "pear"), true));
  EXPECT_TRUE(reader.warm_postings(Term::from_field_text(body, "fig"), true));
  EXPECT_TRUE(reader.warm_postings_full(true));
}

}  // namespace
}  // namespace orvane
