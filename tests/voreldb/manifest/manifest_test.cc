// The manifest model: segment lookups and insertion, the writer's and the
// compactor's merges, configuration checks and external tables.
#include "voreldb/manifest/manifest.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/program_fault.h"
#include "manifest_test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace testing_util;
using quarn::base::as_bytes;
using quarn::base::Bytes;

ManifestCore core_with_segments(std::initializer_list<const char*> prefixes) {
  ManifestCore core;
  for (const char* p : prefixes) EXPECT_TRUE(core.maybe_insert_tree(as_bytes(p)).has_value()) << p;
  return core;
}

std::vector<std::string> prefixes_of(std::span<const Segment> segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.emplace_back(s.prefix.as_string_view());
  return out;
}

TEST(ManifestCore, NewCoreDefaults) {
  const ManifestCore core;
  EXPECT_TRUE(core.initialized);
  EXPECT_EQ(core.next_wal_sst_id, 1u);
  EXPECT_EQ(core.replay_after_wal_id, 0u);
  EXPECT_EQ(core.last_l0_clock_tick, INT64_MIN);
  EXPECT_TRUE(core.tree().is_empty());
  EXPECT_EQ(core.sequence_tracker.capacity(), 8192u);
  EXPECT_EQ(core.sequence_tracker.interval_secs(), 60u);
  EXPECT_EQ(ManifestCore::new_with_wal_object_store("s3://w").wal_object_store_uri, "s3://w");
}

TEST(ManifestCore, SelectSegments) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> segments;
    BytesRange range;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"b only", {"a", "b", "c"}, range(inc("b"), exc("c")), {"b"}},
      {"bz lies inside b", {"a", "b", "c"}, range(inc("bz"), unb()), {"b", "c"}},
      {"up to excluded a", {"a", "b", "c"}, range(unb(), exc("a")), {}},
      {"up to included a", {"a", "b", "c"}, range(unb(), inc("a")), {"a"}},
      {"a2 lies in no segment", {"a1", "b", "c"}, range(inc("a2"), unb()), {"b", "c"}},
      {"excluded start inside a segment", {"a", "b", "c"}, range(exc("b"), inc("b\xff")), {"b"}},
      {"everything", {"a", "b", "c"}, BytesRange::unbounded(), {"a", "b", "c"}},
      {"no segments", {}, BytesRange::unbounded(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ManifestCore core = core_with_segments(c.segments);
    EXPECT_EQ(prefixes_of(core.select_segments(c.range)), c.expected);
  }
}

TEST(ManifestCore, SegmentInsertionKeepsAnAntichain) {
  struct Case {
    std::initializer_list<const char*> existing;
    const char* prefix;
    std::optional<std::string> conflict;  // none: inserted
  };
  const Case cases[] = {
      {{"a"}, "ab", "a"},
      {{"abc"}, "ab", "abc"},
      {{"a1", "b"}, "ab", std::nullopt},
      {{"a"}, "", "a"},
      {{"a"}, "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    ManifestCore core = core_with_segments(c.existing);
    const auto tree = core.maybe_insert_tree(as_bytes(c.prefix));
    if (c.conflict) {
      ASSERT_FALSE(tree.has_value());
      EXPECT_EQ(tree.error().to_string(), "segment prefix " + debug_form::byte_string(as_bytes(c.prefix)) +
                                              " would nest with existing segment " +
                                              debug_form::byte_string(as_bytes(*c.conflict)));
      EXPECT_EQ(core.segments.size(), c.existing.size());
    } else {
      ASSERT_TRUE(tree.has_value());
      EXPECT_EQ(core.tree_for_segment(as_bytes(c.prefix)), *tree);
    }
  }
  ManifestCore core = core_with_segments({"a1", "b"});
  ASSERT_TRUE(core.maybe_insert_tree(as_bytes("ab")).has_value());
  EXPECT_EQ(prefixes_of(core.segments), std::vector<std::string>({"a1", "ab", "b"}));
  EXPECT_EQ(core.tree_for_segment(as_bytes("")), &core.tree());
  EXPECT_EQ(core.tree_for_segment(as_bytes("zz")), nullptr);
}

TEST(ManifestCore, CopiesShareTreesUntilOneChanges) {
  Manifest a;
  a.core.tree_mut().l0.push_back(view(1, "a", "b"));
  const Manifest b = a;
  EXPECT_EQ(a.core.shared_tree(), b.core.shared_tree());
  a.core.tree_mut().l0.push_back(view(2, "c", "d"));
  EXPECT_EQ(a.core.tree().l0.size(), 2u);
  EXPECT_EQ(b.core.tree().l0.size(), 1u);
}

LsmTreeState writer_tree() {
  LsmTreeState w;
  for (std::uint64_t n : {4, 3, 2, 1}) w.l0.push_back(view(n, "a", "z"));  // newest (4) first
  return w;
}

std::vector<std::uint64_t> l0_tables(const LsmTreeState& tree) {
  std::vector<std::uint64_t> out;
  for (const auto& v : tree.l0) {
    for (std::uint64_t n = 1; n <= 9; ++n) {
      if (v.sst.id == SsTableId::compacted(ulid(n))) out.push_back(n);
    }
  }
  return out;
}

TEST(LsmTreeState, MergeWriterAndCompactor) {
  struct Case {
    const char* name;
    std::optional<quarn::base::Ulid> view_marker;
    std::optional<quarn::base::Ulid> table_marker;
    std::vector<std::uint64_t> expected_l0;
  };
  const Case cases[] = {
      {"no markers keep every view", std::nullopt, std::nullopt, {4, 3, 2, 1}},
      {"the oldest view consumed", ulid(1001), std::nullopt, {4, 3, 2}},
      {"the newest view consumed", ulid(1004), std::nullopt, {}},
      {"a marker matching no view", ulid(999), std::nullopt, {4, 3, 2, 1}},
      {"the older marker by table id", std::nullopt, ulid(2), {4, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LsmTreeState compactor;
    compactor.last_compacted_l0_sst_view_id = c.view_marker;
    compactor.last_compacted_l0_sst_id = c.table_marker;
    compactor.compacted.push_back(SortedRun{5, {view(7, "a", "m")}});
    const LsmTreeState merged = writer_tree().merge_writer_and_compactor(compactor);
    EXPECT_EQ(l0_tables(merged), c.expected_l0);
    EXPECT_EQ(merged.compacted, compactor.compacted);
    EXPECT_EQ(merged.last_compacted_l0_sst_view_id, c.view_marker);
    EXPECT_EQ(merged.last_compacted_l0_sst_id, c.table_marker);
  }
}

Segment segment(const char* prefix, LsmTreeState tree) {
  return Segment{Bytes::from_string(prefix), std::make_shared<LsmTreeState>(std::move(tree))};
}

TEST(SegmentMerges, EmptyMergedTrees) {
  LsmTreeState with_l0;
  with_l0.l0.push_back(view(1, "a1", "a2"));
  LsmTreeState with_run;
  with_run.compacted.push_back(SortedRun{3, {view(2, "c1", "c2")}});
  const std::vector<Segment> writer = {segment("a", with_l0), segment("b", {})};
  const std::vector<Segment> compactor = {segment("b", {}), segment("c", with_run)};
  // The writer drops merged-empty segments and takes the compactor's runs.
  EXPECT_EQ(prefixes_of(merge_segments_from_compactor(writer, compactor)), std::vector<std::string>({"a", "c"}));
  // The compactor keeps every writer segment, empty or not.
  EXPECT_EQ(prefixes_of(merge_segments_from_writer({segment("b", {})}, writer)),
            std::vector<std::string>({"a", "b"}));
  // A compactor-only segment holding data is a broken invariant.
  EXPECT_THROW(merge_segments_from_writer(compactor, writer), quarn::base::ProgramFault);
}

class FirstByte final : public PrefixExtractor {
 public:
  std::string name() const override { return "first-byte"; }
  std::optional<std::size_t> prefix_len(const PrefixExtractorInput& input) const override {
    if (input.tag != PrefixExtractorInput::Tag::SegmentPrefix || input.bytes.empty()) return std::nullopt;
    return std::size_t{1};
  }
};

TEST(ManifestCore, ValidatesConfiguration) {
  const FirstByte extractor;
  ManifestCore core;
  EXPECT_TRUE(core.validate_extractor_configuration(nullptr).has_value());
  EXPECT_EQ(error_of(core.validate_extractor_configuration(&extractor)).to_string(),
            "segment extractor configuration mismatch (persisted: None, configured: Some(\"first-byte\"))");
  core.segment_extractor_name = "first-byte";
  EXPECT_EQ(error_of(core.validate_extractor_configuration(nullptr)).to_string(),
            "segment extractor configuration mismatch (persisted: Some(\"first-byte\"), configured: None)");
  ASSERT_TRUE(core.maybe_insert_tree(as_bytes("x")).has_value());
  EXPECT_TRUE(core.validate_extractor_configuration(&extractor).has_value());
  ASSERT_TRUE(core.maybe_insert_tree(as_bytes("yz")).has_value());
  EXPECT_EQ(error_of(core.validate_extractor_configuration(&extractor)).to_string(),
            "segment prefix b\"yz\" is not recognized by the configured extractor `first-byte`");

  struct Uri {
    std::optional<std::string> recorded;
    std::optional<std::string> configured;
    bool ok;
  };
  for (const Uri& c : {Uri{std::nullopt, "s3://a", true}, Uri{std::nullopt, std::nullopt, true},
                       Uri{"s3://a", std::nullopt, false}, Uri{"s3://a", "s3://a", true},
                       Uri{"s3://a", "s3://b", false}}) {
    ManifestCore uri_core;
    uri_core.wal_object_store_uri = c.recorded;
    const auto result = uri_core.validate_wal_object_store_uri(c.configured);
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(error_of(result).to_string(), "wal store reconfiguration unsupported");
    }
  }
}

TEST(Manifest, ExternalTablesAndPruning) {
  Manifest m;
  EXPECT_TRUE(m.external_ssts().empty());
  m.prune_external_sst_ids();
  EXPECT_TRUE(m.external_dbs.empty());
  m.core.tree_mut().l0.push_back(view(1, "a", "b"));
  m.external_dbs.push_back(ExternalDb{"first/db", {}, {}, {SsTableId::compacted(ulid(1)), SsTableId::compacted(ulid(2))}});
  m.external_dbs.push_back(ExternalDb{"second/db", {}, {}, {SsTableId::compacted(ulid(1))}});
  const auto external = m.external_ssts();
  EXPECT_EQ(external.size(), 2u);
  EXPECT_EQ(external.at(SsTableId::compacted(ulid(1))).str(), "second/db");  // the later entry wins
  m.prune_external_sst_ids();
  EXPECT_EQ(m.external_dbs[0].sst_ids, std::vector<SsTableId>({SsTableId::compacted(ulid(1))}));
  EXPECT_EQ(m.external_dbs.size(), 2u);
}

TEST(Manifest, CheckpointsAndEquality) {
  ManifestCore core;
  Checkpoint first;
  first.id = quarn::base::Uuid::from_u64_pair(1, 2);
  first.manifest_id = 3;
  Checkpoint second = first;
  second.manifest_id = 4;
  core.checkpoints = {first, second};
  EXPECT_EQ(core.find_checkpoint(first.id)->manifest_id, 3u);
  EXPECT_EQ(core.find_checkpoint(quarn::base::Uuid()), nullptr);

  ManifestCore a;
  ManifestCore b;
  a.sequence_tracker.insert(1, quarn::base::SystemTime(std::chrono::seconds(100)));
  b.sequence_tracker = *decode_sequence_tracker(encode_sequence_tracker(a.sequence_tracker).view());
  EXPECT_EQ(a, b);  // only the last recorded time differs
}

TEST(ManifestCore, LogsRootRuns) {
  quarn::base::LogCapture capture;
  quarn::base::set_log_level("voreldb::manifest", spdlog::level::debug);
  ManifestCore core;
  core.tree_mut().l0.push_back(view(1, "a", "b"));
  core.tree_mut().compacted.push_back(SortedRun{7, {view(2, "a", "b"), view(3, "c", "d")}});
  core.log_db_runs();
  quarn::base::clear_log_level("voreldb::manifest");
  EXPECT_TRUE(capture.contains(spdlog::level::debug, "voreldb::manifest", "DB Levels:"));
  EXPECT_TRUE(capture.contains(spdlog::level::debug, "voreldb::manifest", "[1011]"));
  EXPECT_TRUE(capture.contains(spdlog::level::debug, "voreldb::manifest", "[(7, 5052)]"));
}

}  // namespace
}  // namespace voreldb
