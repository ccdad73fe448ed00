#include "voreldb/cached_object_store/preload.h"

#include <gtest/gtest.h>

#include "cache_test_util.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "voreldb/cached_object_store/storage_fs.h"
#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using quarn::base::Bytes;
using quarn::base::Ulid;

SsTableView view_of(std::uint64_t n) {
  return SsTableView::new_view(Ulid(1, n), SsTableHandle{SsTableId::compacted(Ulid(0, n)), {}, 2});
}

LsmTreeState tree_of(std::vector<std::uint64_t> l0, std::vector<std::vector<std::uint64_t>> runs) {
  LsmTreeState tree;
  for (auto n : l0) tree.l0.push_back(view_of(n));
  std::uint32_t id = 0;
  for (auto& run : runs) {
    SortedRun sorted{id++, {}};
    for (auto n : run) sorted.sst_views.push_back(view_of(n));
    tree.compacted.push_back(std::move(sorted));
  }
  return tree;
}

class PreloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto storage = FsCacheStorage::create(folder_.path(), std::nullopt, std::nullopt, stats_, clock_, rand_, 16);
    ASSERT_TRUE(storage.has_value());
    auto layer = CachedObjectStore::create(faults_, *storage, 4096, false, stats_);
    ASSERT_TRUE(layer.has_value());
    layer_ = *layer;
    // Root tree: l0 [1, 2], runs [[3], [4, 5]]; one segment: l0 [6], runs [[7]].
    manifest_.set_tree(tree_of({1, 2}, {{3}, {4, 5}}));
    manifest_.segments.push_back(
        Segment{Bytes::from_string("p"), std::make_shared<LsmTreeState>(tree_of({6}, {{7}}))});
    for (std::uint64_t n = 1; n <= 7; ++n) {
      EXPECT_TRUE(memory_->put(path(n), Bytes::from_string(std::string(10, 'a'))).has_value());
    }
  }
  os::Path path(std::uint64_t n) const { return resolver_.table_path(SsTableId::compacted(Ulid(0, n))); }
  std::vector<os::Path> paths(std::vector<std::uint64_t> ns) const {
    std::vector<os::Path> result;
    for (auto n : ns) result.push_back(path(n));
    return result;
  }
  std::vector<std::string> loaded() const {
    std::vector<std::string> result;
    for (auto& call : faults_->calls()) {
      if (call.operation == os::Operation::Get && !call.head) result.push_back(call.path);
    }
    std::sort(result.begin(), result.end());
    return result;
  }
  std::vector<std::string> sorted_text(std::vector<os::Path> in) const {
    std::vector<std::string> result;
    for (auto& p : in) result.push_back(p.str());
    std::sort(result.begin(), result.end());
    return result;
  }

  testing::TempFolder folder_;
  std::shared_ptr<os::InMemoryStore> memory_ = os::InMemoryStore::create();
  std::shared_ptr<os::FaultInjectingStore> faults_ = os::FaultInjectingStore::create(memory_);
  std::shared_ptr<RecordingMetricsRecorder> recorder_ = std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<const CachedObjectStoreStats> stats_ =
      std::make_shared<CachedObjectStoreStats>(MetricsRecorderHelper(recorder_, MetricLevel::Debug));
  std::shared_ptr<quarn::base::ManualClock> clock_ = std::make_shared<quarn::base::ManualClock>();
  std::shared_ptr<const DbRand> rand_ = std::make_shared<DbRand>(7);
  std::shared_ptr<CachedObjectStore> layer_;
  PathResolver resolver_{*os::Path::parse("db")};
  ManifestCore manifest_;
};

TEST_F(PreloadTest, TablePathsPerTreeAndLevel) {
  EXPECT_EQ(preload_table_paths(manifest_, resolver_, PreloadLevel::L0Sst), paths({1, 2, 6}));
  EXPECT_EQ(preload_table_paths(manifest_, resolver_, PreloadLevel::AllSst), paths({1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(PreloadTest, LoadsTheLevelsAsked) {
  preload_cache_from_manifest(manifest_, *layer_, resolver_, PreloadLevel::L0Sst, UINT64_MAX);
  EXPECT_EQ(loaded(), sorted_text(paths({1, 2, 6})));
  preload_cache_from_manifest(manifest_, *layer_, resolver_, PreloadLevel::AllSst, UINT64_MAX);
  // Level 0 is cached already; only the runs' tables are fetched now.
  EXPECT_EQ(loaded(), sorted_text(paths({1, 2, 3, 4, 5, 6, 7})));
}

TEST_F(PreloadTest, NothingToLoad) {
  preload_cache_from_manifest(manifest_, *layer_, resolver_, std::nullopt, UINT64_MAX);
  ManifestCore empty;
  preload_cache_from_manifest(empty, *layer_, resolver_, PreloadLevel::AllSst, UINT64_MAX);
  ManifestCore runs_only;
  runs_only.set_tree(tree_of({}, {{3}}));
  preload_cache_from_manifest(runs_only, *layer_, resolver_, PreloadLevel::L0Sst, UINT64_MAX);
  EXPECT_TRUE(faults_->calls().empty());
}

TEST_F(PreloadTest, FailingLoadOnlyWarns) {
  faults_->add_rule({os::Operation::Get, "*", 1, UINT64_MAX,
                     os::Fault::fail_before(os::Error::generic("faulty", "refused"))});
  preload_cache_from_manifest(manifest_, *layer_, resolver_, PreloadLevel::AllSst, UINT64_MAX);
  EXPECT_TRUE(loaded().empty());
  EXPECT_EQ(testing::disk_usage(folder_.path()).files, 0);
}

}  // namespace
}  // namespace voreldb
