#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/common/bitset.h"
#include "orvane/index/segment_reader.h"
#include "fastfield/alive_helpers.h"
#include "postings/log_capture.h"
#include "postings/segment_fixture.h"

namespace orvane {
namespace {

using postings_testing::LogCapture;
using postings_testing::SegmentBuilder;
using R = IndexRecordOption;

struct Fields {
  Field body;       // positions, field norms
  Field title;      // freq, no field norms
  Field stored;     // not indexed
  Field id;         // indexed u64
};

Schema test_schema(Fields& fields) {
  SchemaBuilder builder;
  fields.body = builder.add_text_field(
      "body", TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_index_option(R::WithFreqsAndPositions)));
  fields.title = builder.add_text_field(
      "title",
      TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_index_option(R::WithFreqs).set_fieldnorms(false)));
  fields.stored = builder.add_text_field("stored", TextOptions{}.set_stored());
  fields.id = builder.add_field(FieldEntry::new_u64("id", {.indexed = true}));
  return std::move(builder).build();
}

// Five documents; the title field is used by none.
Segment five_documents(SegmentBuilder& builder, const Fields& f, const std::vector<std::uint32_t>& deleted = {}) {
  for (std::uint32_t doc = 0; doc < 5; ++doc) {
    builder.add_words(doc, f.body, {"common", doc % 2 == 0 ? "even" : "odd"});
    builder.add_u64(doc, f.id, doc);
  }
  return builder.finish(5, deleted);
}

std::vector<std::uint32_t> alive_ids(const SegmentReader& reader) {
  std::vector<std::uint32_t> ids;
  AliveDocIds it = reader.doc_ids_alive();
  while (auto doc = it.next()) ids.push_back(*doc);
  return ids;
}

TEST(SegmentReader, AliveDocumentsAndCounts) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> deleted;
    std::optional<std::vector<std::uint32_t>> custom_deleted;
    std::vector<std::uint32_t> alive;
  };
  const std::vector<Case> cases = {
      {"no deletes", {}, std::nullopt, {0, 1, 2, 3, 4}},
      {"segment deletes", {1, 3}, std::nullopt, {0, 2, 4}},
      {"custom set only", {}, std::vector<std::uint32_t>{0}, {1, 2, 3, 4}},
      {"both: their intersection", {1, 3}, std::vector<std::uint32_t>{0, 1}, {2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fields f;
    SegmentBuilder builder(test_schema(f));
    const Segment segment = five_documents(builder, f, c.deleted);
    std::optional<AliveBitSet> custom;
    if (c.custom_deleted) custom = testing::alive_without(5, *c.custom_deleted);
    auto reader = SegmentReader::open_with_custom_alive_set(segment, custom);
    ASSERT_TRUE(reader) << reader.error().to_string();
    EXPECT_EQ(reader->max_doc(), 5u);
    EXPECT_EQ(reader->num_docs(), c.alive.size());
    EXPECT_EQ(reader->has_deletes(), c.alive.size() != 5);
    EXPECT_EQ(reader->alive_bitset().has_value(), c.alive.size() != 5);
    EXPECT_EQ(alive_ids(*reader), c.alive);
    EXPECT_EQ(reader->delete_opstamp(), c.deleted.empty() ? std::nullopt : std::optional<std::uint64_t>(7));
  }
}

TEST(SegmentReader, ZeroDeletedDocumentsReadNoDeleteFile) {
  Fields f;
  SegmentBuilder builder(test_schema(f));
  const Segment written = five_documents(builder, f);
  // Delete information with a count of 0 and no ".del" file at all.
  const Segment segment(builder.index(), written.meta().with_delete_meta(0, 3));
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_EQ(reader->num_docs(), 5u);
  EXPECT_FALSE(reader->alive_bitset());
  EXPECT_EQ(reader->delete_opstamp(), std::optional<std::uint64_t>(3));
}

TEST(SegmentReader, InvertedIndexCacheAndEmptyReaders) {
  Fields f;
  SegmentBuilder builder(test_schema(f));
  auto reader = SegmentReader::open(five_documents(builder, f));
  ASSERT_TRUE(reader);
  auto first = reader->inverted_index(f.body);
  auto second = reader->inverted_index(f.body);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->record_option(), R::WithFreqsAndPositions);
  EXPECT_EQ((*first)->total_num_tokens(), 10u);
  auto even = (*first)->read_postings(Term::from_field_text(f.body, "even"), R::WithFreqsAndPositions);
  ASSERT_TRUE(even && even->has_value());
  EXPECT_EQ((*even)->advance(), 2u);

  // No document has a title: an empty reader each time, never cached.
  auto title = reader->inverted_index(f.title);
  auto title_again = reader->inverted_index(f.title);
  ASSERT_TRUE(title && title_again);
  EXPECT_NE(title->get(), title_again->get());
  EXPECT_EQ((*title)->record_option(), R::WithFreqs);
  EXPECT_EQ((*title)->terms().num_terms(), 0u);

  // A copy shares the cache.
  const SegmentReader copy = *reader;
  EXPECT_EQ(copy.inverted_index(f.body)->get(), first->get());
}

TEST(SegmentReader, ConcurrentFirstOpensAllSucceed) {
  Fields f;
  SegmentBuilder builder(test_schema(f));
  auto reader = SegmentReader::open(five_documents(builder, f));
  ASSERT_TRUE(reader);
  std::vector<std::shared_ptr<const InvertedIndexReader>> seen(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] {
        auto opened = reader->inverted_index(f.id);
        if (opened) seen[i] = *opened;
      });
    }
  }
  for (const auto& opened : seen) {
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->terms().num_terms(), 5u);
  }
  EXPECT_EQ(reader->inverted_index(f.id)->get(), reader->inverted_index(f.id)->get());
}

TEST(SegmentReader, UnindexedFieldWarnsAndGivesAnEmptyBasicReader) {
  Fields f;
  SegmentBuilder builder(test_schema(f));
  auto reader = SegmentReader::open(five_documents(builder, f));
  ASSERT_TRUE(reader);
  LogCapture log;
  auto stored = reader->inverted_index(f.stored);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)->record_option(), R::Basic);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning Field \"stored\" does not seem indexed."});
}

TEST(SegmentReader, FieldNorms) {
  Fields f;
  SegmentBuilder builder(test_schema(f));
  auto reader = SegmentReader::open(five_documents(builder, f));
  ASSERT_TRUE(reader);
  auto body = reader->get_fieldnorms_reader(f.body);
  ASSERT_TRUE(body) << body.error().to_string();
  EXPECT_EQ(body->fieldnorm(3), 2u);
  auto title = reader->get_fieldnorms_reader(f.title);
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error().kind(), OrvaneError::Kind::SchemaError);
  EXPECT_EQ(title.error().text(),
            "Field norm not found for field \"title\". Was the field set to record norm during indexing?");
  for (const Field outside : {Field::from_field_id(4), Field::from_field_id(1000)}) {
    EXPECT_EQ(reader->get_fieldnorms_reader(outside).error().kind(), OrvaneError::Kind::FieldNotFound);
    EXPECT_EQ(reader->inverted_index(outside).error().kind(), OrvaneError::Kind::FieldNotFound);
  }
}

TEST(SegmentReader, MissingPositionsFileOpensButFieldsWithPostingsFail) {
  Fields f;
  SegmentBuilder builder(test_schema(f));
  const Segment segment = five_documents(builder, f);
  std::filesystem::remove(builder.folder() / segment.meta().relative_path(SegmentFileKind::Positions));
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader) << reader.error().to_string();
  for (const Field field : {f.body, f.id}) {
    auto opened = reader->inverted_index(field);
    ASSERT_FALSE(opened);
    ASSERT_EQ(opened.error().kind(), OrvaneError::Kind::DataCorruption);
    const std::string name = field == f.body ? "\"body\"" : "\"id\"";
    EXPECT_EQ(opened.error().get<DataCorruption>()->comment,
              "Failed to open field " + name + "'s positions in the composite file. Has the schema been modified?");
    EXPECT_FALSE(opened.error().get<DataCorruption>()->filepath);
  }
  EXPECT_TRUE(reader->inverted_index(f.title));
}

TEST(SegmentReader, MissingComponentFilesFailToOpen) {
  for (const SegmentFileKind kind : {SegmentFileKind::Terms, SegmentFileKind::Store, SegmentFileKind::Postings,
                                     SegmentFileKind::FastFields, SegmentFileKind::FieldNorms,
                                     SegmentFileKind::Deletes}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Fields f;
    SegmentBuilder builder(test_schema(f));
    const Segment segment = five_documents(builder, f, {2});
    std::filesystem::remove(builder.folder() / segment.meta().relative_path(kind));
    auto reader = SegmentReader::open(segment);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind(), OrvaneError::Kind::OpenReadError);
  }
}

TEST(SegmentReader, StoredCountsThatDisagreeWithTheSegmentAreCorruption) {
  Fields f;
  SegmentBuilder builder(test_schema(f));
  const Segment written = five_documents(builder, f);
  // A delete set over 4 documents for a 5-document segment.
  const Segment with_deletes(builder.index(), written.meta().with_delete_meta(1, 9));
  {
    WritePtr out = SegmentBuilder::open(with_deletes, SegmentFileKind::Deletes);
    BitSet bits = BitSet::with_max_value_and_full(4);
    ASSERT_TRUE(bits.serialize(out));
    ASSERT_TRUE(terminate(std::move(out)));
  }
  auto reader = SegmentReader::open(with_deletes);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().kind(), OrvaneError::Kind::DataCorruption);

  // Field norms of 5 documents in a segment said to hold 6.
  const Segment six(builder.index(),
                    builder.index().inventory().new_segment_meta(InnerSegmentMeta{written.id(), 6, std::nullopt}));
  auto six_reader = SegmentReader::open(six);
  ASSERT_TRUE(six_reader);
  auto norms = six_reader->get_fieldnorms_reader(f.body);
  ASSERT_FALSE(norms);
  EXPECT_EQ(norms.error().kind(), OrvaneError::Kind::DataCorruption);
  EXPECT_EQ(norms.error().get<DataCorruption>()->comment,
            "Field norms of field \"body\" hold 5 documents, the segment has 6.");
}

TEST(SegmentReader, IntersectAliveBitset) {
  EXPECT_FALSE(intersect_alive_bitset(std::nullopt, std::nullopt));
  EXPECT_EQ(intersect_alive_bitset(testing::alive_without(10, {1}), std::nullopt)->num_alive_docs(), 9u);
  EXPECT_EQ(intersect_alive_bitset(std::nullopt, testing::alive_without(10, {1, 2}))->num_alive_docs(), 8u);
  EXPECT_EQ(intersect_alive_bitset(testing::alive_without(10, {1, 2}), testing::alive_without(10, {2, 3}))->num_alive_docs(), 7u);
}

TEST(SegmentReader, FastFieldsReadEveryDocumentsValue) {
  SchemaBuilder schema_builder;
  const Field body = schema_builder.add_text_field("body", TextOptions{}.set_indexing_options(TextFieldIndexing{}));
  const Field entity_id = schema_builder.add_field(FieldEntry::new_u64("entity_id", {.indexed = true, .fast = true}));
  const Field version = schema_builder.add_field(FieldEntry::new_u64("logical_version", {.fast = true}));
  SegmentBuilder builder(std::move(schema_builder).build());
  const std::vector<std::uint64_t> ids = {40, 7, std::uint64_t{1} << 63, 0};
  for (std::uint32_t doc = 0; doc < ids.size(); ++doc) {
    builder.add_words(doc, body, {"word"});
    builder.add_u64(doc, entity_id, ids[doc]);
    builder.add_u64(doc, version, doc + 1);
  }
  const Segment segment = builder.finish(static_cast<std::uint32_t>(ids.size()));
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader) << reader.error().to_string();
  auto column = reader->fast_fields().u64("entity_id");
  ASSERT_TRUE(column) << column.error().to_string();
  auto versions = reader->fast_fields().u64("logical_version");
  ASSERT_TRUE(versions) << versions.error().to_string();
  for (std::uint32_t doc = 0; doc < ids.size(); ++doc) {
    EXPECT_EQ(column->first(doc), ids[doc]) << doc;
    EXPECT_EQ(versions->first(doc), doc + 1) << doc;
  }
  EXPECT_EQ(column->get_cardinality(), Cardinality::Full);
}

}  // namespace
}  // namespace orvane
