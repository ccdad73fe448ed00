#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "indexer/test_weights.h"
#include "orvane/indexer/delete_application.h"
#include "postings/segment_fixture.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using indexer_testing::delete_term;
using indexer_testing::FixedWeight;
using postings_testing::SegmentBuilder;
using quarn::testing_support::error_of;

Schema body_schema(Field& body) {
  SchemaBuilder builder;
  body = builder.add_text_field("body", TextOptions{}.set_indexing_options(TextFieldIndexing{}));
  return std::move(builder).build();
}

// Three documents (ids 0, 1, 2): all hold "all", each holds "d<id>".
struct ThreeDocs {
  explicit ThreeDocs(const std::vector<std::uint32_t>& deleted = {}) : schema(body_schema(body)), builder(schema) {
    for (std::uint32_t doc = 0; doc < 3; ++doc) builder.add_words(doc, body, {"all", fmt::format("d{}", doc)});
    segment.emplace(builder.finish(3, deleted));
  }
  DeleteOperation del(std::uint64_t opstamp, std::string_view text) const {
    return delete_term(opstamp, schema, body, text);
  }
  std::vector<std::string> delete_files() const {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(builder.folder())) {
      const std::string name = file.path().filename().string();
      if (name.ends_with(".del")) names.push_back(name);
    }
    return names;
  }
  std::string del_name(std::uint64_t opstamp) const {
    return fmt::format("{}.{}.del", segment->id().uuid_string(), opstamp);
  }

  Field body;
  Schema schema;
  SegmentBuilder builder;
  std::optional<Segment> segment;
};

std::vector<std::uint32_t> ids_of(const BitSet& bits) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t doc = 0; doc < bits.max_value(); ++doc) {
    if (bits.contains(doc)) ids.push_back(doc);
  }
  return ids;
}

std::optional<std::uint64_t> current_opstamp(DeleteCursor cursor) {
  const DeleteOperation* operation = cursor.current_operation();
  return operation ? std::optional(operation->opstamp) : std::nullopt;
}

const std::vector<std::uint64_t> kDocOpstamps = {5, 6, 8};

TEST(ApplyDeletes, ComparesEachMatchWithTheDocumentsOpstamp) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::uint64_t, std::string>> deletes;
    std::optional<std::vector<std::uint32_t>> alive;  // none: nothing changed
    std::optional<std::uint64_t> cursor_after;
  };
  const std::vector<Case> cases = {
      {"no delete queued", {}, std::nullopt, std::nullopt},
      {"7 clears the older 5 and 6, 9 stays ahead", {{7, "all"}, {9, "all"}}, std::vector<std::uint32_t>{2}, 9},
      {"7 matching only the document of 8 changes nothing", {{7, "d2"}}, std::nullopt, std::nullopt},
      {"a delete newer than every document is left", {{9, "all"}}, std::nullopt, 9},
      {"a delete that matches nothing", {{6, "none"}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeDocs docs;
    DeleteQueue queue;
    DeleteCursor cursor = queue.cursor();
    for (const auto& [opstamp, text] : c.deletes) queue.push(docs.del(opstamp, text));
    auto alive = apply_deletes(*docs.segment, cursor, kDocOpstamps);
    ASSERT_TRUE(alive) << alive.error().to_string();
    ASSERT_EQ(alive->has_value(), c.alive.has_value());
    if (c.alive) {
      EXPECT_EQ(ids_of(**alive), *c.alive);
    }
    EXPECT_EQ(current_opstamp(cursor), c.cursor_after);
  }
}

TEST(AdvanceDeletes, WorkedExampleWritesTheDeleteFileNamedWithTheTarget) {
  ThreeDocs docs;
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  queue.push(docs.del(7, "all"));
  queue.push(docs.del(9, "all"));
  auto alive = apply_deletes(*docs.segment, cursor, kDocOpstamps);
  ASSERT_TRUE(alive && *alive);
  SegmentEntry entry(docs.segment->meta(), cursor, std::move(**alive));

  auto advanced = advance_deletes(*docs.segment, entry, 10);
  ASSERT_TRUE(advanced) << advanced.error().to_string();
  EXPECT_EQ(entry.meta().num_deleted_docs(), 3u);
  EXPECT_EQ(entry.meta().delete_opstamp(), std::optional<std::uint64_t>(10));
  EXPECT_EQ(current_opstamp(entry.delete_cursor()), std::nullopt);
  EXPECT_EQ(docs.delete_files(), std::vector<std::string>{docs.del_name(10)});
  auto reader = SegmentReader::open(Segment(docs.builder.index(), entry.meta()));
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_EQ(reader->num_docs(), 0u);
  // The entry's in-memory alive set is left as it was.
  ASSERT_TRUE(entry.alive_bitset());
  EXPECT_EQ(ids_of(*entry.alive_bitset()), std::vector<std::uint32_t>{2});
}

TEST(AdvanceDeletes, FirstDeleteFileAfterApplyDeletesHasTheBitsetForm) {
  ThreeDocs docs;
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  queue.push(docs.del(7, "all"));
  auto alive = apply_deletes(*docs.segment, cursor, kDocOpstamps);
  ASSERT_TRUE(alive && *alive);
  SegmentEntry entry(docs.segment->meta(), cursor, std::move(**alive));
  // No further delete is queued.
  ASSERT_EQ(current_opstamp(entry.delete_cursor()), std::nullopt);
  ASSERT_TRUE(advance_deletes(*docs.segment, entry, 10));
  EXPECT_EQ(entry.meta().num_deleted_docs(), 2u);
  EXPECT_EQ(docs.delete_files(), std::vector<std::string>{docs.del_name(10)});
  // The payload: max value u32 LE, then the words u64 LE (bit set: alive).
  auto payload = Segment(docs.builder.index(), entry.meta()).open_read(SegmentFileKind::Deletes);
  ASSERT_TRUE(payload);
  auto bytes = payload->read_bytes();
  ASSERT_TRUE(bytes);
  std::string hex;
  for (std::uint8_t byte : bytes->as_slice()) hex += fmt::format("{:02x}", byte);
  EXPECT_EQ(hex + "\n", quarn::testing::run_python_code("import struct\nprint(struct.pack('<IQ', 3, 0b100).hex())"));
}

TEST(AdvanceDeletes, WritesNothingWhenTheDeletedCountDoesNotGrow) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> deleted_on_disk;  // written with opstamp 7
    std::vector<std::pair<std::uint64_t, std::string>> deletes;
    std::uint64_t target;
  };
  const std::vector<Case> cases = {
      {"matches only documents already deleted", {0}, {{9, "d0"}}, 10},
      {"matches nothing", {}, {{9, "none"}}, 10},
      {"nothing queued, no alive set", {}, {}, 10},
      {"deletes past the target", {}, {{11, "all"}}, 10},
      {"already at the target", {0}, {{9, "all"}}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeDocs docs(c.deleted_on_disk);
    const std::vector<std::string> files_before = docs.delete_files();
    DeleteQueue queue;
    SegmentEntry entry(docs.segment->meta(), queue.cursor(), std::nullopt);
    for (const auto& [opstamp, text] : c.deletes) queue.push(docs.del(opstamp, text));
    ASSERT_TRUE(advance_deletes(*docs.segment, entry, c.target));
    EXPECT_EQ(docs.delete_files(), files_before);
    EXPECT_EQ(entry.meta().inner(), docs.segment->meta().inner());
  }
}

TEST(AdvanceDeletes, KeepsDeletesOfTheCurrentFileAndInMemory) {
  // On disk 0 is deleted; in memory 1; the queue deletes 2 ("d2").
  ThreeDocs docs({0});
  DeleteQueue queue;
  BitSet in_memory = BitSet::with_max_value_and_full(3);
  in_memory.remove(1);
  SegmentEntry entry(docs.segment->meta(), queue.cursor(), in_memory);
  queue.push(docs.del(9, "d2"));
  ASSERT_TRUE(advance_deletes(*docs.segment, entry, 12));
  EXPECT_EQ(entry.meta().num_deleted_docs(), 3u);
  EXPECT_EQ(entry.meta().delete_opstamp(), std::optional<std::uint64_t>(12));
  auto reader = SegmentReader::open(Segment(docs.builder.index(), entry.meta()));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->num_docs(), 0u);
}

TEST(AdvanceDeletes, AFailedPassIsRedoneByTheNextOne) {
  ThreeDocs docs;
  DeleteQueue queue;
  SegmentEntry entry(docs.segment->meta(), queue.cursor(), std::nullopt);
  queue.push(docs.del(8, "d0"));
  queue.push(DeleteOperation{9, std::make_unique<FixedWeight>(std::vector<std::uint32_t>{1}, 1)});
  auto failed = advance_deletes(*docs.segment, entry, 10);
  EXPECT_EQ(error_of(failed).text(), "matcher failed");
  // Nothing moved: the first delete is applied again next time.
  EXPECT_EQ(current_opstamp(entry.delete_cursor()), std::optional<std::uint64_t>(8));
  EXPECT_FALSE(entry.meta().has_deletes());
  EXPECT_TRUE(docs.delete_files().empty());

  ASSERT_TRUE(advance_deletes(*docs.segment, entry, 10));
  EXPECT_EQ(entry.meta().num_deleted_docs(), 2u);
  EXPECT_EQ(current_opstamp(entry.delete_cursor()), std::nullopt);
}

TEST(DeleteApplication, MatchesPastTheSegmentAreCorruption) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> matched;
    std::vector<std::uint64_t> doc_opstamps;
  };
  const std::vector<Case> cases = {
      {"at max_doc", {0, 3}, {5, 6, 8}},
      {"far past max_doc", {4'000'000'000u}, {5, 6, 8}},
      {"past the opstamp list", {2}, {5, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeDocs docs;
    DeleteQueue queue;
    DeleteCursor cursor = queue.cursor();
    queue.push(DeleteOperation{7, std::make_unique<FixedWeight>(c.matched)});
    auto applied = apply_deletes(*docs.segment, cursor, c.doc_opstamps);
    EXPECT_EQ(error_of(applied).kind(), OrvaneError::Kind::DataCorruption);
    EXPECT_EQ(current_opstamp(cursor), std::optional<std::uint64_t>(7));
    if (c.doc_opstamps.size() != 3) continue;
    SegmentEntry entry(docs.segment->meta(), cursor, std::nullopt);
    auto advanced = advance_deletes(*docs.segment, entry, 10);
    EXPECT_EQ(error_of(advanced).kind(), OrvaneError::Kind::DataCorruption);
    EXPECT_TRUE(docs.delete_files().empty());
  }
}

TEST(AdvanceDeletes, ADeleteFileThatCannotBeCreatedIsAnOpenWriteError) {
  ThreeDocs docs;
  // A file with the name the pass would write is already there.
  const Segment taken(docs.builder.index(), docs.segment->meta().with_delete_meta(1, 10));
  ASSERT_TRUE(terminate(SegmentBuilder::open(taken, SegmentFileKind::Deletes)));
  DeleteQueue queue;
  SegmentEntry entry(docs.segment->meta(), queue.cursor(), std::nullopt);
  queue.push(docs.del(9, "d1"));
  auto advanced = advance_deletes(*docs.segment, entry, 10);
  EXPECT_EQ(error_of(advanced).kind(), OrvaneError::Kind::OpenWriteError);
  EXPECT_FALSE(entry.meta().has_deletes());
  EXPECT_EQ(current_opstamp(entry.delete_cursor()), std::optional<std::uint64_t>(9));
}

}  // namespace
}  // namespace orvane
