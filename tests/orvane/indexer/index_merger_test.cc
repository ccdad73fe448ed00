#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "indexer/merge_fixture.h"
#include "postings/log_capture.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using indexer_testing::DocModel;
using indexer_testing::MergeFixture;
using indexer_testing::ok;
using indexer_testing::TestDoc;
using quarn::testing_support::error_of;

std::vector<std::uint64_t> ids_of(const std::vector<DocModel>& docs) {
  std::vector<std::uint64_t> ids;
  for (const DocModel& doc : docs) ids.push_back(doc.id);
  return ids;
}

std::vector<DocModel> concat_models(const MergeFixture& fixture, const std::vector<Segment>& segments) {
  std::vector<DocModel> all;
  for (const Segment& segment : segments) {
    const SegmentReader reader = ok(SegmentReader::open(segment));
    for (DocModel& doc : fixture.model_of(reader)) all.push_back(std::move(doc));
  }
  return all;
}

// The stored document frequency of every term of `field`.
std::map<std::string, std::uint32_t> doc_freqs(const SegmentReader& reader, Field field) {
  std::map<std::string, std::uint32_t> out;
  const auto inverted = ok(reader.inverted_index(field));
  auto stream = ok(inverted->terms().stream());
  while (ok(stream.advance())) out[std::string(stream.key().begin(), stream.key().end())] = stream.value().doc_freq;
  return out;
}

TEST(IndexMerger, ThreeAndTwoLiveDocumentsGetNewIdsInOrder) {
  MergeFixture fixture;
  const Segment first = fixture.delete_docs(
      fixture.write({{10, "a shared"}, {11, "gone only"}, {12, "b shared"}, {13, "c"}}), {1});
  const Segment second = fixture.write({{20, "d shared"}, {21, "e"}});
  const std::vector<Segment> sources = {first, second};

  const IndexMerger merger = ok(IndexMerger::open(fixture.schema(), sources));
  EXPECT_EQ(merger.max_doc(), 5u);
  const SegmentDocIdMapping mapping = merger.get_doc_id_mapping();
  EXPECT_EQ(mapping.new_doc_id_to_old_doc_addr,
            (std::vector<DocAddress>{{0, 0}, {0, 2}, {0, 3}, {1, 0}, {1, 1}}));
  EXPECT_FALSE(mapping.stacked_without_deletes);
  ASSERT_EQ(mapping.alive_bitsets.size(), 2u);
  EXPECT_TRUE(mapping.alive_bitsets[0].has_value());
  EXPECT_FALSE(mapping.alive_bitsets[1].has_value());

  const SegmentReader merged = ok(fixture.merge(sources));
  EXPECT_EQ(merged.max_doc(), 5u);
  EXPECT_FALSE(merged.has_deletes());
  // The fast fields follow the shuffled order.
  const std::vector<DocModel> model = fixture.model_of(merged);
  EXPECT_EQ(ids_of(model), (std::vector<std::uint64_t>{10, 12, 13, 20, 21}));
  EXPECT_EQ(model, concat_models(fixture, sources));

  // "only" and "gone" were only in the deleted document; "shared" counts
  // live documents of both sources.
  const auto freqs = doc_freqs(merged, fixture.body());
  EXPECT_FALSE(freqs.contains("gone"));
  EXPECT_FALSE(freqs.contains("only"));
  EXPECT_EQ(freqs.at("shared"), 3u);
  EXPECT_EQ(freqs.at("a"), 1u);
  EXPECT_EQ(ok(merged.inverted_index(fixture.body()))->total_num_tokens(), 8u);
}

TEST(IndexMerger, SourcesWithoutLiveDocumentsAreSkipped) {
  MergeFixture fixture;
  const Segment all_deleted = fixture.delete_docs(fixture.write({{1, "x"}, {2, "y"}}), {0, 1});
  const Segment empty = fixture.write({});
  const Segment live = fixture.write({{3, "z"}});
  const IndexMerger only_dead = ok(IndexMerger::open(fixture.schema(), std::vector{all_deleted, empty}));
  EXPECT_EQ(only_dead.max_doc(), 0u);
  EXPECT_TRUE(only_dead.readers().empty());

  const IndexMerger merger = ok(IndexMerger::open(fixture.schema(), std::vector{all_deleted, live, empty}));
  ASSERT_EQ(merger.readers().size(), 1u);
  EXPECT_EQ(merger.readers()[0].segment_id(), live.id());
  // No source has deletes left: the sources are stacked.
  EXPECT_TRUE(merger.get_doc_id_mapping().stacked_without_deletes);
  const SegmentReader merged = ok(fixture.merge({all_deleted, live, empty}));
  EXPECT_EQ(ids_of(fixture.model_of(merged)), std::vector<std::uint64_t>{3});
}

TEST(IndexMerger, WriteLogsItsSteps) {
  MergeFixture fixture;
  const Segment segment = fixture.write({{1, "x"}});
  postings_testing::LogCapture log;
  spdlog::default_logger()->set_level(spdlog::level::debug);
  ASSERT_TRUE(fixture.merge({segment}));
  std::vector<std::string> steps;
  std::vector<std::string> timers;
  for (const std::string& line : log.lines()) {
    if (!line.starts_with("debug write-") && !line.starts_with("debug close-")) continue;  // directory lines
    const std::size_t took = line.find(" took ");
    if (took == std::string::npos) {
      steps.push_back(line);
    } else {
      timers.push_back(line.substr(0, took));
    }
  }
  EXPECT_EQ(timers, (std::vector<std::string>{"debug write-postings-for-field", "debug write-postings-for-field",
                                              "debug write-storable-fields", "debug write-fast-fields"}));
  EXPECT_EQ(steps, (std::vector<std::string>{"debug write-fieldnorms", "debug write-postings", "debug write-storagefields",
                                             "debug write-storable-field", "debug write-fastfields",
                                             "debug close-serializer"}));
}

TEST(IndexMerger, AComponentWithAnotherDocumentCountIsCorruption) {
  // The first segment gets a component of a segment of two documents:
  // stacked, copied or merged, every later document would shift.
  struct Case {
    std::string name;
    SegmentFileKind kind;
    std::vector<std::uint32_t> deleted;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"stacked store", SegmentFileKind::Store, {}, "store of segment"},
      {"copied store", SegmentFileKind::Store, {1}, "store of segment"},
      {"fast fields", SegmentFileKind::FastFields, {}, "fast fields of segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeFixture fixture;
    Segment three = fixture.write({{1, "a"}, {2, "b"}, {3, "c"}});
    const Segment two = fixture.write({{4, "d"}, {5, "e"}});
    const OwnedBytes other = ok(ok(two.open_read(c.kind)).read_bytes());
    ok(fixture.index().directory().delete_file(three.meta().relative_path(c.kind)));
    WritePtr out = ok(three.open_write(c.kind));
    ok(out.write_all(other.as_slice()));
    ok(terminate(std::move(out)));
    if (!c.deleted.empty()) three = fixture.delete_docs(three, c.deleted);

    const Result<SegmentReader> merged = fixture.merge({three, two});
    EXPECT_EQ(error_of(merged).kind(), OrvaneError::Kind::DataCorruption);
    const std::string text = error_of(merged).to_string();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_NE(text.find("2 documents, the segment has 3"), std::string::npos) << text;
  }
}

TEST(IndexMerger, MergedDocumentCountLimit) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> live_counts;
    std::optional<std::uint32_t> total;
  };
  const std::vector<Case> cases = {
      {"2^31 - 1 passes", {2147483646u, 1}, 2147483647u},
      {"2^31 fails", {2147483647u, 1}, std::nullopt},
      // A 32-bit sum would wrap to 0 here.
      {"no wrap around", {2147483648u, 2147483648u}, std::nullopt},
      {"nothing", {}, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::uint32_t> total = merged_doc_count(c.live_counts);
    if (c.total) {
      ASSERT_TRUE(total);
      EXPECT_EQ(*total, *c.total);
    } else {
      std::uint64_t sum = 0;
      for (std::uint32_t count : c.live_counts) sum += count;
      EXPECT_EQ(error_of(total).kind(), OrvaneError::Kind::InvalidArgument);
      EXPECT_EQ(error_of(total).text(),
                fmt::format("The segment resulting from this merge would have {} docs,which exceeds the limit "
                            "2147483648.",
                            sum));
    }
  }
}

TEST(IndexMerger, RequiredFastFieldColumns) {
  SchemaBuilder builder;
  builder.add_text_field("title", TextOptions{}.set_fast(std::nullopt));
  builder.add_field(FieldEntry("json", FieldType::json_object(JsonObjectOptions{.fast = FastFieldTextOptions::is_enabled(true)})));
  builder.add_field(FieldEntry("facet", FieldType::facet(FacetOptions{})));
  builder.add_field(FieldEntry("n", FieldType::i64(NumericOptions{.fast = true})));
  builder.add_field(FieldEntry("not_fast", FieldType::u64(NumericOptions{})));
  builder.add_field(FieldEntry("when", FieldType::date(DateOptions{.fast = true})));
  builder.add_field(FieldEntry("ip", FieldType::ip_addr(IpAddrOptions{.fast = true})));
  const Schema schema = std::move(builder).build();
  const std::vector<std::pair<std::string, ColumnType>> expected = {{"title", ColumnType::Str},
                                                                    {"facet", ColumnType::Str},
                                                                    {"n", ColumnType::I64},
                                                                    {"when", ColumnType::DateTime},
                                                                    {"ip", ColumnType::IpAddr}};
  EXPECT_EQ(extract_fast_field_required_columns(schema), expected);
}

TEST(IndexMerger, StoresAreStackedOnlyWhenNothingNeedsReblocking) {
  // Sources are written one document per block; the merge writes big
  // blocks, so a re-blocked source collapses into one block while a stacked
  // one keeps its blocks.
  IndexSettings tiny_blocks;
  tiny_blocks.docstore_blocksize = 1;
  tiny_blocks.docstore_compress_dedicated_thread = false;
  IndexSettings big_blocks = tiny_blocks;
  big_blocks.docstore_blocksize = 1 << 20;
  struct Case {
    std::string name;
    std::vector<std::size_t> num_docs;
    std::vector<std::uint32_t> deleted_in_first;
    Compressor merge_compressor;
    std::size_t merged_blocks;
    bool block_area_concatenated;
  };
  const std::vector<Case> cases = {
      {"six blocks each, no deletes, same compressor", {6, 7}, {}, Compressor::Lz4, 13, true},
      {"a source of five blocks is re-blocked", {5, 6}, {}, Compressor::Lz4, 7, false},
      {"a source with a deleted document is re-blocked", {7, 6}, {3}, Compressor::Lz4, 7, false},
      {"another compressor re-blocks every source", {6, 6}, {}, Compressor::None, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeFixture fixture(tiny_blocks);
    std::vector<Segment> sources;
    std::uint64_t next_id = 0;
    for (std::size_t n : c.num_docs) {
      std::vector<TestDoc> docs;
      for (std::size_t i = 0; i < n; ++i, ++next_id) docs.push_back({next_id, fmt::format("doc{} text", next_id)});
      sources.push_back(fixture.write(docs));
    }
    if (!c.deleted_in_first.empty()) sources[0] = fixture.delete_docs(sources[0], c.deleted_in_first);
    const std::vector<DocModel> expected = concat_models(fixture, sources);

    IndexSettings merge_settings = big_blocks;
    merge_settings.docstore_compression = c.merge_compressor;
    fixture.use_settings(merge_settings);
    const SegmentReader merged = ok(fixture.merge(sources));
    EXPECT_EQ(fixture.model_of(merged), expected);

    const StoreReader store = ok(StoreReader::open(merged.store_file(), 1));
    EXPECT_EQ(store.checkpoints().size(), c.merged_blocks);
    std::vector<std::uint8_t> concatenated;
    std::vector<Checkpoint> shifted;
    std::uint32_t doc_offset = 0;
    std::uint64_t byte_offset = 0;
    for (const Segment& source : sources) {
      const StoreReader source_store = ok(StoreReader::open(ok(SegmentReader::open(source)).store_file(), 1));
      const OwnedBytes area = ok(source_store.block_area_bytes());
      concatenated.insert(concatenated.end(), area.as_slice().begin(), area.as_slice().end());
      for (Checkpoint checkpoint : source_store.checkpoints()) {
        checkpoint.doc_start += doc_offset;
        checkpoint.doc_end += doc_offset;
        checkpoint.byte_start += byte_offset;
        checkpoint.byte_end += byte_offset;
        shifted.push_back(checkpoint);
      }
      doc_offset += source_store.num_docs();
      byte_offset += area.len();
    }
    const OwnedBytes merged_area = ok(store.block_area_bytes());
    const std::vector<std::uint8_t> merged_bytes(merged_area.as_slice().begin(), merged_area.as_slice().end());
    EXPECT_EQ(merged_bytes == concatenated, c.block_area_concatenated);
    EXPECT_EQ(store.checkpoints() == shifted, c.block_area_concatenated);
  }
}

TEST(IndexMerger, RandomSegmentsWithRandomDeletesMergeToTheModel) {
  std::mt19937 random(20261218);
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta"};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    MergeFixture fixture;
    std::vector<Segment> sources;
    std::vector<TestDoc> live;  // the model: live documents in merge order
    std::uint64_t next_id = 1000 * static_cast<std::uint64_t>(round);
    const int num_segments = 2 + static_cast<int>(random() % 3);
    for (int s = 0; s < num_segments; ++s) {
      std::vector<TestDoc> docs(random() % 40);
      for (TestDoc& doc : docs) {
        doc.id = next_id++;
        const std::size_t num_words = 1 + random() % 12;
        for (std::size_t w = 0; w < num_words; ++w) doc.body += (w ? " " : "") + words[random() % words.size()];
      }
      Segment segment = fixture.write(docs);
      std::vector<std::uint32_t> deleted;
      for (std::uint32_t doc = 0; doc < docs.size(); ++doc) {
        if (random() % 3 == 0) {
          deleted.push_back(doc);
        } else {
          live.push_back(docs[doc]);
        }
      }
      if (!deleted.empty()) segment = fixture.delete_docs(segment, deleted);
      sources.push_back(segment);
    }
    const std::vector<DocModel> from_sources = concat_models(fixture, sources);
    const SegmentReader merged = ok(fixture.merge(sources));
    ASSERT_EQ(merged.max_doc(), live.size());
    const std::vector<DocModel> model = fixture.model_of(merged);
    // Terms and positions from the documents themselves.
    ASSERT_EQ(model.size(), live.size());
    std::map<std::string, std::uint32_t> expected_freqs;
    for (std::size_t doc = 0; doc < live.size(); ++doc) {
      EXPECT_EQ(model[doc].id, live[doc].id);
      std::map<std::string, std::vector<std::uint32_t>> positions;
      std::uint32_t position = 0;
      for (std::size_t start = 0; start <= live[doc].body.size();) {
        std::size_t end = live[doc].body.find(' ', start);
        if (end == std::string::npos) end = live[doc].body.size();
        positions[live[doc].body.substr(start, end - start)].push_back(position++);
        start = end + 1;
      }
      for (const auto& [term, at] : positions) ++expected_freqs[term];
      EXPECT_EQ(model[doc].body_positions, positions);
    }
    // Field norms and raw stored records as the sources held them.
    EXPECT_EQ(model, from_sources);
    EXPECT_EQ(doc_freqs(merged, fixture.body()), expected_freqs);
  }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(IndexMerger, AStopRequestEndsTheWriteWithTheStopText) {
  MergeFixture fixture;
  const std::vector<Segment> sources = {fixture.write({{1, "a b"}, {2, "c"}}), fixture.write({{3, "d"}})};
  const IndexMerger merger = ok(IndexMerger::open(fixture.schema(), sources));
  std::stop_source stop;
  stop.request_stop();
  const Result<std::uint32_t> written =
      merger.write(ok(SegmentSerializer::for_segment(fixture.index().new_segment())), stop.get_token());
  EXPECT_EQ(error_of(written).kind(), OrvaneError::Kind::SystemError);
  EXPECT_EQ(error_of(written).text(), kMergeStopped);
}

}  // namespace
}  // namespace orvane
