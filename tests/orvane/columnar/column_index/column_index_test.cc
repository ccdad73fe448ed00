#include <gtest/gtest.h>

#include <random>

#include "base/endian.h"
#include "orvane/columnar/column_index/column_index.h"
#include "orvane/columnar/column_values/u64_based.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::uint32_t>;

Bytes serialize_index(const SerializableColumnIndex& index) {
  VecWriter out;
  const auto written = serialize_column_index(index, out);
  EXPECT_TRUE(written);
  EXPECT_EQ(written.value_or(0), out.bytes().size());
  return out.take();
}

ColumnIndex open_index(const Bytes& bytes, FormatVersion version = FormatVersion::V2) {
  auto index = open_column_index(OwnedBytes(bytes), version);
  if (!index) throw std::logic_error(index.error().message());
  return std::move(*index);
}

// A format-1 multivalued index: the code byte and one u32 column of start
// offsets for every document, plus one. Only old files hold it.
Bytes legacy_multivalued_bytes(const Rows& starts) {
  VecWriter out;
  const std::uint8_t code = 2;
  EXPECT_TRUE(out.write_all(ByteView(&code, 1)));
  static constexpr CodecType kCodecs[] = {CodecType::Bitpacked};
  EXPECT_TRUE(serialize_u64_based_column_values<std::uint32_t>(U32Iterable(starts), kCodecs, out));
  return out.take();
}

Bytes multivalued_bytes(const Rows& docs, std::uint32_t num_docs, const Rows& starts) {
  const U32Iterable doc_iter(docs);
  const U32Iterable start_iter(starts);
  return serialize_index(SerializableColumnIndex::multivalued({{&doc_iter, num_docs}, &start_iter}));
}

// Documents 0 to 4: doc 0 holds value rows 0..4, doc 1 rows 4..7, doc 2
// nothing, doc 3 rows 7..9, doc 4 nothing.
const Rows kDocsWithValues = {0, 1, 3};
const Rows kStarts = {0, 4, 7, 9};
const Rows kLegacyStarts = {0, 4, 7, 7, 9, 9};

TEST(ColumnIndex, OptionalIndexBytesFollowTheCodeByte) {
  const Rows rows = {1, 3};
  const U32Iterable iter(rows);
  EXPECT_EQ(serialize_index(SerializableColumnIndex::optional({&iter, 5})),
            (Bytes{0x01, 0x85, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}));
  EXPECT_EQ(serialize_index(SerializableColumnIndex::full()), Bytes{0x00});
}

TEST(ColumnIndex, MultivaluedWithoutValues) {
  const Bytes bytes = multivalued_bytes({}, 3, {0});
  // Code, the documents index (VInt 3, no block), the start offsets [0], N = 3.
  ASSERT_GE(bytes.size(), 1u + 3 + 4);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x02, 0x83, 0x00, 0x00}));
  EXPECT_EQ(quarn::base::load_le<std::uint32_t>(bytes.data() + bytes.size() - 4), 3u);
  const ColumnIndex index = open_index(bytes);
  ASSERT_NE(index.as_multivalued(), nullptr);
  EXPECT_EQ(index.as_multivalued()->start_index()->num_vals(), 1u);
  EXPECT_EQ(index.as_multivalued()->total_num_values(), 0u);
  for (std::uint32_t doc = 0; doc < 4; ++doc) {
    EXPECT_FALSE(index.has_value(doc));
    EXPECT_EQ(index.value_row_ids(doc).end, 0u);
  }
}

struct KindCase {
  const char* name;
  ColumnIndex index;
  Cardinality cardinality;
  // value_row_ids of docs 0..5, as (start, end).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
};

std::vector<KindCase> kind_cases() {
  const Rows optional_rows = {1, 3};
  const U32Iterable optional_iter(optional_rows);
  std::vector<KindCase> cases;
  cases.push_back({"empty", ColumnIndex::empty(5), Cardinality::Optional, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}});
  cases.push_back({"full", open_index(Bytes{0}), Cardinality::Full, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}});
  cases.push_back({"optional", open_index(serialize_index(SerializableColumnIndex::optional({&optional_iter, 5}))),
                   Cardinality::Optional, {{0, 0}, {0, 1}, {0, 0}, {1, 2}, {0, 0}, {0, 0}}});
  cases.push_back({"multivalued", open_index(multivalued_bytes(kDocsWithValues, 5, kStarts)), Cardinality::Multivalued,
                   {{0, 4}, {4, 7}, {0, 0}, {7, 9}, {0, 0}, {0, 0}}});
  cases.push_back({"multivalued format 1", open_index(legacy_multivalued_bytes(kLegacyStarts), FormatVersion::V1),
                   Cardinality::Multivalued, {{0, 4}, {4, 7}, {7, 7}, {7, 9}, {9, 9}, {0, 0}}});
  return cases;
}

TEST(ColumnIndex, ValueRowsAndHasValueOfEveryKind) {
  for (const KindCase& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.index.get_cardinality(), c.cardinality);
    for (std::uint32_t doc = 0; doc < c.rows.size(); ++doc) {
      const RowRange rows = c.index.value_row_ids(doc);
      EXPECT_EQ(std::make_pair(rows.start, rows.end), c.rows[doc]) << doc;
      const bool expect_value = c.cardinality == Cardinality::Full || c.rows[doc].first < c.rows[doc].second;
      EXPECT_EQ(c.index.has_value(doc), expect_value) << doc;
    }
  }
}

TEST(ColumnIndex, DocRangesToValueRowsAndBack) {
  struct Case {
    const char* name;
    RowRange docs;
    RowRange value_rows;
    Rows hits;
    Rows docs_of_hits;
  };
  const Case multivalued_cases[] = {
      {"one document's rows", {0, 5}, {0, 9}, {4, 5, 6}, {1}},
      {"two documents", {0, 5}, {0, 9}, {4, 7}, {1, 3}},
      {"from a document without values", {2, 5}, {7, 9}, {7, 8}, {3}},
      {"every row", {0, 5}, {0, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 3}},
      {"nothing", {1, 3}, {4, 7}, {}, {}},
  };
  const ColumnIndex current = open_index(multivalued_bytes(kDocsWithValues, 5, kStarts));
  const ColumnIndex legacy = open_index(legacy_multivalued_bytes(kLegacyStarts), FormatVersion::V1);
  for (const ColumnIndex* index : {&current, &legacy}) {
    for (const Case& c : multivalued_cases) {
      SCOPED_TRACE(c.name);
      const RowRange rows = index->docid_range_to_rowids(c.docs);
      EXPECT_EQ(rows.start, c.value_rows.start);
      EXPECT_EQ(rows.end, c.value_rows.end);
      Rows batch = c.hits;
      index->select_batch_in_place(c.docs.start, batch);
      EXPECT_EQ(batch, c.docs_of_hits);
    }
  }

  const Rows optional_rows = {1, 3, 70000};
  const U32Iterable iter(optional_rows);
  const ColumnIndex optional = open_index(serialize_index(SerializableColumnIndex::optional({&iter, 70001})));
  const RowRange rows = optional.docid_range_to_rowids({2, 70001});
  EXPECT_EQ(rows.start, 1u);
  EXPECT_EQ(rows.end, 3u);
  Rows batch = {1, 2};
  optional.select_batch_in_place(2, batch);
  EXPECT_EQ(batch, (Rows{3, 70000}));

  Rows full_batch = {4, 7};
  ColumnIndex::full().select_batch_in_place(0, full_batch);
  EXPECT_EQ(full_batch, (Rows{4, 7}));
  ColumnIndex::empty(9).select_batch_in_place(0, full_batch);
  EXPECT_TRUE(full_batch.empty());
  EXPECT_EQ(ColumnIndex::empty(9).docid_range_to_rowids({0, 9}).end, 0u);
}

TEST(ColumnIndex, MultivaluedBatchesMatchBruteForce) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<std::uint32_t> count(0, 3);
  const std::uint32_t num_docs = 70000;
  Rows docs;
  Rows starts;
  Rows owner;
  for (std::uint32_t doc = 0; doc < num_docs; ++doc) {
    const std::uint32_t n = count(rng);
    if (n == 0) continue;
    docs.push_back(doc);
    starts.push_back(static_cast<std::uint32_t>(owner.size()));
    for (std::uint32_t i = 0; i < n; ++i) owner.push_back(doc);
  }
  starts.push_back(static_cast<std::uint32_t>(owner.size()));
  const ColumnIndex index = open_index(multivalued_bytes(docs, num_docs, starts));
  std::bernoulli_distribution hit(0.3);
  for (std::uint32_t docid_start : {0u, 1u, 500u, 65535u, 65536u}) {
    const RowRange rows = index.docid_range_to_rowids({docid_start, num_docs});
    Rows batch;
    Rows expected;
    for (std::uint32_t row = rows.start; row < rows.end; ++row) {
      if (!hit(rng)) continue;
      batch.push_back(row);
      if (expected.empty() || expected.back() != owner[row]) expected.push_back(owner[row]);
    }
    ASSERT_TRUE(batch.empty() || owner[batch.front()] >= docid_start);
    index.select_batch_in_place(docid_start, batch);
    EXPECT_EQ(batch, expected) << docid_start;
  }
}

TEST(ColumnIndex, CorruptBytesAreErrors) {
  Bytes n_beyond = multivalued_bytes(kDocsWithValues, 5, kStarts);
  quarn::base::store_le<std::uint32_t>(n_beyond.data() + n_beyond.size() - 4, 0xFFFF);
  struct Case {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, IoErrorKind::UnexpectedEof, "Failed to deserialize column index. Empty buffer."},
      {"cardinality 3", {0x03}, IoErrorKind::InvalidData, "Invalid data"},
      {"optional index cut in its VInt", {0x01, 0x05, 0x00, 0x00}, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"multivalued under 4 bytes", {0x02, 0x00, 0x00, 0x00}, IoErrorKind::InvalidData,
       "multivalued index of 3 bytes is shorter than its 4-byte length"},
      {"multivalued N beyond", n_beyond, IoErrorKind::InvalidData,
       "multivalued index: its documents index of 65535 bytes exceeds the " + std::to_string(n_beyond.size() - 5) +
           " bytes before it"},
      {"start offsets not one more than the documents", multivalued_bytes(kDocsWithValues, 5, {0, 4, 9}),
       IoErrorKind::InvalidData, "multivalued index: 3 start offsets for 3 documents with values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open_column_index(OwnedBytes(c.bytes), FormatVersion::V2);
    const IoError& error = error_of(opened);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), c.message);
  }
}

TEST(ColumnIndex, StartOffsetsThatDecreaseReadAsNoValue) {
  // Stored offsets 0, 5, 2, 6: document 1's range ends below its start.
  const ColumnIndex index = open_index(multivalued_bytes({0, 1, 2}, 3, {0, 5, 2, 6}));
  EXPECT_EQ(index.value_row_ids(0).end, 5u);
  const RowRange second = index.value_row_ids(1);
  EXPECT_EQ(second.start, second.end);
  EXPECT_FALSE(index.has_value(1));
  const RowRange all = index.docid_range_to_rowids({1, 2});
  EXPECT_EQ(all.start, all.end);
}

}  // namespace
}  // namespace orvane
