#include "orvane/index/index_meta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/failpoint.h"
#include "directory/ram_directory.h"
#include "directory/spy_directory.h"
#include "directory/temp_folder.h"
#include "index/index_helpers.h"
#include "orvane/directory/mmap_directory.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using quarn::testing_support::error_of;
using testing::RamDirectory;
using testing::SpyDirectory;
using index_testing::small_schema;
using testing::TempFolder;
namespace json = quarn::json;

constexpr std::string_view kId = "01234567-89ab-4cde-8f01-23456789abcd";

IndexMeta sample_meta(const SegmentMetaInventory& inventory) {
  const SegmentId id = *SegmentId::parse(kId);
  IndexMeta meta{IndexSettings{Compressor::None, false, 4096}, {}, small_schema(), 17, "commit \"é\"\n"};
  meta.segments.push_back(inventory.new_segment_meta({id, 10, std::nullopt}));
  meta.segments.push_back(inventory.new_segment_meta({SegmentId::generate_random(), 4, DeleteMeta{2, 9}}));
  return meta;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(IndexMetaJson, FirstMetaOfANewIndex) {
  RamDirectory directory;
  ASSERT_TRUE(save_new_metas(Schema(), IndexSettings{}, directory));
  const auto text = directory.atomic_read(META_FILEPATH).value();
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "{\n"
            "  \"index_settings\": {\n"
            "    \"docstore_compression\": \"lz4\",\n"
            "    \"docstore_blocksize\": 16384\n"
            "  },\n"
            "  \"segments\": [],\n"
            "  \"schema\": [],\n"
            "  \"opstamp\": 0\n"
            "}\n");
}

TEST(IndexMetaJson, PrettyTextIsPythonsLayoutAndRoundTrips) {
  SegmentMetaInventory inventory;
  const IndexMeta meta = sample_meta(inventory);
  const std::string pretty = index_meta_to_json(meta, json::Style::Pretty) + "\n";
  EXPECT_EQ(quarn::testing::run_python_code(
                "import json,sys\nsys.stdout.write(json.dumps(json.loads(sys.stdin.read()), indent=2, "
                "ensure_ascii=False) + '\\n')",
                pretty),
            pretty);
  EXPECT_NE(pretty.find("\"docstore_compress_dedicated_thread\": false"), std::string::npos);
  EXPECT_NE(pretty.find("\"deletes\": null"), std::string::npos);
  EXPECT_NE(pretty.find(std::string("\"segment_id\": \"") + std::string(kId) + "\""), std::string::npos);
  EXPECT_TRUE(pretty.ends_with("\"payload\": \"commit \\\"é\\\"\\n\"\n}\n")) << pretty;

  for (auto style : {json::Style::Pretty, json::Style::Compact}) {
    const std::string text = index_meta_to_json(meta, style);
    auto read = untracked_index_meta_from_json(text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->index_settings, meta.index_settings);
    EXPECT_EQ(read->segments, meta.untrack().segments);
    EXPECT_EQ(read->schema, meta.schema);
    EXPECT_EQ(read->payload, meta.payload);
    EXPECT_EQ(index_meta_to_json(*read, style), text);
  }
}

TEST(IndexMetaJson, DefaultsOptionalMembersAndUnknownMembers) {
  struct Case {
    std::string text;
    IndexSettings settings;
    std::optional<DeleteMeta> deletes;
  };
  const std::string segment = std::string(R"({"segment_id":")") + std::string(kId) + R"(","max_doc":3)";
  const std::vector<Case> cases = {
      {R"({"segments":[)" + segment + R"(}],"schema":[],"opstamp":1})", {}, std::nullopt},
      {R"({"index_settings":{},"segments":[)" + segment + R"(,"deletes":null}],"schema":[],"opstamp":1})", {},
       std::nullopt},
      {R"({"index_settings":{"docstore_compress_dedicated_thread":true,"x":[1,{"y":2}]},"segments":[)" + segment +
           R"(,"deletes":{"opstamp":5,"num_deleted_docs":1,"z":0},"w":1}],"schema":[],"opstamp":1,"payload":null,"v":{}})",
       {}, DeleteMeta{1, 5}},
      {R"({"index_settings":{"docstore_compression":"none","docstore_blocksize":7},"segments":[)" + segment +
           R"(}],"schema":[],"opstamp":1})",
       IndexSettings{Compressor::None, true, 7}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = untracked_index_meta_from_json(c.text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->index_settings, c.settings);
    ASSERT_EQ(read->segments.size(), 1u);
    EXPECT_EQ(read->segments[0].max_doc, 3u);
    EXPECT_EQ(read->segments[0].deletes, c.deletes);
    EXPECT_EQ(read->payload, std::nullopt);
    EXPECT_EQ(read->opstamp, 1u);
  }
}

TEST(IndexMetaJson, RejectsBadMembersWithTheirMessages) {
  const std::string seg = std::string(R"({"segment_id":")") + std::string(kId) + R"(","max_doc":3})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"segments":[],"schema":[]})", "missing field `opstamp`"},
      {R"({"segments":[],"segments":[],"schema":[],"opstamp":0})", "duplicate field `segments`"},
      {R"(1)", "invalid type: integer `1`, expected struct UntrackedIndexMeta"},
      {R"({"index_settings":5,"segments":[],"schema":[],"opstamp":0})", "expected struct IndexSettings"},
      {R"({"segments":{},"schema":[],"opstamp":0})", "expected a sequence"},
      {R"({"segments":[7],"schema":[],"opstamp":0})", "expected struct InnerSegmentMeta"},
      {R"({"segments":[{"segment_id":1,"max_doc":3}],"schema":[],"opstamp":0})", "expected a formatted UUID string"},
      {R"({"segments":[{"segment_id":"nope","max_doc":3}],"schema":[],"opstamp":0})",
       "expected a formatted UUID string"},
      {R"({"segments":[{"segment_id":")" + std::string(kId) + R"(","max_doc":4294967296}],"schema":[],"opstamp":0})",
       "expected u32"},
      {R"({"segments":[{"segment_id":")" + std::string(kId) + R"(","max_doc":1,"deletes":3}],"schema":[],"opstamp":0})",
       "expected struct DeleteMeta"},
      {R"({"segments":[)" + seg + R"(],"schema":[],"opstamp":-1})", "expected u64"},
      {R"x({"index_settings":{"docstore_compression":"zstd(level=3)"},"segments":[],"schema":[],"opstamp":0})x",
       "unsupported variant `zstd`, please enable Orvane's `zstd-compression` feature"},
      {R"({"index_settings":{"docstore_compression":"gzip"},"segments":[],"schema":[],"opstamp":0})",
       "unknown variant `gzip`, expected `none` or `lz4`"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto read = untracked_index_meta_from_json(text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find(message), std::string::npos) << read.error().message();
  }
}

TEST(LoadMetas, ReadsAndRegistersSegments) {
  RamDirectory directory;
  SegmentMetaInventory writer_inventory;
  const IndexMeta meta = sample_meta(writer_inventory);
  ASSERT_TRUE(save_metas(meta, directory));
  SegmentMetaInventory inventory;
  auto loaded = load_metas(directory, inventory);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->opstamp, 17u);
  EXPECT_EQ(loaded->untrack().segments, meta.untrack().segments);
  EXPECT_EQ(inventory.all().size(), 2u);
}

TEST(LoadMetas, ErrorsNameTheFile) {
  RamDirectory directory;
  const OrvaneError missing = error_of(load_metas(directory, SegmentMetaInventory()));
  EXPECT_EQ(missing.to_string(), "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'");

  ASSERT_TRUE(directory.atomic_write(META_FILEPATH, bytes_of("{\"opstamp\":\xff}")));
  const OrvaneError not_utf8 = error_of(load_metas(directory, SegmentMetaInventory()));
  EXPECT_EQ(not_utf8.to_string(),
            "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file does not contain valid utf8 file..'");

  const std::string zstd =
      R"({"index_settings":{"docstore_compression":"zstd"},"segments":[],"schema":[],"opstamp":0})";
  ASSERT_TRUE(directory.atomic_write(META_FILEPATH, bytes_of(zstd)));
  const OrvaneError bad = error_of(load_metas(directory, SegmentMetaInventory()));
  ASSERT_EQ(bad.kind(), OrvaneError::Kind::DataCorruption);
  const DataCorruption& corruption = *bad.get<DataCorruption>();
  EXPECT_EQ(corruption.filepath, "meta.json");
  EXPECT_TRUE(corruption.comment.starts_with(
      "Meta file cannot be deserialized. unsupported variant `zstd`, please enable Orvane's `zstd-compression` "
      "feature at line 1 column "))
      << corruption.comment;
  EXPECT_TRUE(corruption.comment.ends_with(". Content: " + debug_quote(zstd))) << corruption.comment;
}

TEST(SaveMetas, SyncsBeforeAndAfterTheAtomicWrite) {
  SpyDirectory directory(std::make_unique<RamDirectory>());
  SegmentMetaInventory inventory;
  ASSERT_TRUE(save_metas(sample_meta(inventory), directory));
  EXPECT_EQ(directory.syncs(), 2);
  EXPECT_EQ(directory.atomic_writes(META_FILEPATH), 1);
}

// A fault at any step of a save leaves the previous meta.json readable.
TEST(SaveMetas, AFaultAtAnyStepKeepsThePreviousMeta) {
  struct Step {
    const char* name;
    std::function<void(SpyDirectory&)> inject;
    std::function<void(SpyDirectory&)> clear;
  };
  const std::vector<Step> steps = {
      {"sync", [](SpyDirectory& d) { d.state().fail_sync = true; }, [](SpyDirectory& d) { d.state().fail_sync = false; }},
      {"atomic write", [](SpyDirectory& d) { d.state().fail_atomic_write = true; },
       [](SpyDirectory& d) { d.state().fail_atomic_write = false; }},
      {"data sync of the temporary file",
       [](SpyDirectory&) { quarn::base::process_failpoints().return_error(kAtomicWriteBeforeSyncFailPoint, "crash"); },
       [](SpyDirectory&) { quarn::base::process_failpoints().disable(kAtomicWriteBeforeSyncFailPoint); }},
      {"rename",
       [](SpyDirectory&) { quarn::base::process_failpoints().return_error(kAtomicWriteBeforeRenameFailPoint, "crash"); },
       [](SpyDirectory&) { quarn::base::process_failpoints().disable(kAtomicWriteBeforeRenameFailPoint); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    TempFolder folder;
    auto mmap = MmapDirectory::open_folder(folder.str());
    ASSERT_TRUE(mmap);
    SpyDirectory directory(mmap->box_clone());
    SegmentMetaInventory inventory;
    IndexMeta meta = sample_meta(inventory);
    ASSERT_TRUE(save_metas(meta, directory));
    meta.opstamp = 18;
    step.inject(directory);
    auto saved = save_metas(meta, directory);
    step.clear(directory);
    EXPECT_EQ(error_of(saved).kind(), OrvaneError::Kind::IoError);
    auto loaded = load_metas(directory, SegmentMetaInventory());
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(loaded->opstamp, 17u);
  }
}

TEST(SaveMetas, ConcurrentLoadsSeeWholeCommits) {
  TempFolder folder;
  auto directory = MmapDirectory::open_folder(folder.str());
  ASSERT_TRUE(directory);
  SegmentMetaInventory inventory;
  IndexMeta meta = sample_meta(inventory);
  ASSERT_TRUE(save_metas(meta, *directory));
  std::atomic<bool> done = false;
  std::thread committer([&] {
    for (std::uint64_t opstamp = 100; opstamp < 160; ++opstamp) {
      meta.opstamp = opstamp;
      // Vary the length too, so a torn read could not parse by chance.
      meta.payload = std::string(opstamp % 7 * 500, 'p');
      ASSERT_TRUE(save_metas(meta, *directory));
    }
    done = true;
  });
  int loads = 0;
  while (!done || loads < 5) {
    auto loaded = load_metas(*directory, SegmentMetaInventory());
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    if (loaded->opstamp >= 100) {
      EXPECT_EQ(loaded->payload->size(), loaded->opstamp % 7 * 500);
    }
    ++loads;
  }
  committer.join();
}

}  // namespace
}  // namespace orvane
