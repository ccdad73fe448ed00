// Writes within bounds: a writer whose compactor and worker run as tasks
// takes a workload of many times `l0_max_ssts` level-0 tables of overwrites
// over a bounded key space. Level 0 never holds more than `l0_max_ssts`
// views after any batch; after the close, the compaction side driven to
// quiescence leaves fewer than `min_compaction_sources` level-0 views per
// tree and no stretch of `min_compaction_sources` adjacent runs of similar
// size, and every key reads back as written. Shared by the short run and
// the long one.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "compaction_rig.h"
#include "objstore/memory_store.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"

namespace voreldb::compactor_testing {

struct BoundedWrites {
  int batches = 120;
  int keys = 64;
  std::uint64_t seed = 1;
  // The store to write to; a fresh in-memory store when absent.
  std::shared_ptr<quarn::objstore::ObjectStore> store = nullptr;
};

inline constexpr std::uint64_t kBoundsL0MaxSsts = 4;
inline constexpr std::uint64_t kBoundsMinSources = 3;
inline constexpr float kBoundsSizeThreshold = 4.0F;

// The longest stretch of adjacent runs, newest to oldest, in which each run
// is at most `threshold` times the smallest size before it.
inline std::size_t longest_similar_stretch(const LsmTreeState& tree, float threshold) {
  std::vector<std::uint64_t> sizes;
  for (const SortedRun& run : tree.compacted) {
    std::uint64_t size = 0;
    for (const SsTableView& view : run.sst_views) size += view.estimate_size();
    sizes.push_back(size);
  }
  std::size_t longest = 0;
  for (std::size_t start = 0; start < sizes.size(); ++start) {
    double smallest = static_cast<double>(sizes[start]);
    std::size_t length = 1;
    for (std::size_t k = start + 1; k < sizes.size(); ++k) {
      if (static_cast<double>(sizes[k]) > static_cast<double>(threshold) * smallest) break;
      smallest = std::min(smallest, static_cast<double>(sizes[k]));
      ++length;
    }
    longest = std::max(longest, length);
  }
  return longest;
}

// Reopens the root with `settings` and reads every key of `model` back.
inline void expect_model_after_reopen(const std::shared_ptr<quarn::objstore::ObjectStore>& store,
                                      const Settings& settings, const std::map<std::string, std::string>& model) {
  auto reopened = DbBuilder::create("db", store).with_settings(settings).build();
  ASSERT_TRUE(reopened.has_value()) << reopened.error().msg();
  for (const auto& [key, value] : model) {
    auto got = reopened->get(quarn::base::as_bytes(key));
    ASSERT_TRUE(got.has_value()) << got.error().msg();
    ASSERT_TRUE(got->has_value()) << key;
    EXPECT_EQ((*got)->as_string_view(), value) << key;
  }
  EXPECT_TRUE(reopened->close().has_value());
}

inline void run_bounded_writes(const BoundedWrites& run) {
  std::shared_ptr<quarn::objstore::ObjectStore> store =
      run.store ? run.store : quarn::objstore::InMemoryStore::create();
  Settings settings;
  settings.flush_interval = WideDuration::millis(2);
  settings.manifest_poll_interval = WideDuration::millis(2);
  settings.l0_sst_size_bytes = 1024;  // about one level-0 table per batch
  settings.l0_max_ssts = kBoundsL0MaxSsts;
  CompactorOptions& compactor = *settings.compactor_options;
  compactor.poll_interval = WideDuration::millis(1);
  compactor.commit_compacted_interval = WideDuration::millis(1);
  compactor.scheduler_options = {{"min_compaction_sources", std::to_string(kBoundsMinSources)}};
  compactor.worker->compactions_poll_interval = WideDuration::millis(1);
  compactor.worker->heartbeat_interval = WideDuration::millis(1);

  std::map<std::string, std::string> model;
  std::mt19937_64 rng(run.seed);
  {
    auto db = DbBuilder::create("db", store).with_settings(settings).build();
    ASSERT_TRUE(db.has_value()) << db.error().msg();
    for (int batch = 0; batch < run.batches; ++batch) {
      WriteBatch writes;
      for (int n = 0; n < 24; ++n) {
        const std::string key =
            fmt::format("key{:04}", rng() % static_cast<std::uint64_t>(run.keys));
        const std::string value = fmt::format("{}-{}-{}", batch, n, std::string(40, 'x'));
        ASSERT_TRUE(
            writes.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value)));
        model[key] = value;
      }
      auto written = db->write_with_options(std::move(writes), WriteOptions{});
      ASSERT_TRUE(written.has_value()) << written.error().msg();
      const DbStateView view = db->inner()->state->view();
      for (const LsmTreeState* tree : view.core().trees()) {
        ASSERT_LE(tree->l0.size(), kBoundsL0MaxSsts) << "after batch " << batch;
      }
    }
    ASSERT_TRUE(db->close().has_value());
  }

  // The compaction side alone until nothing is proposed and nothing runs.
  CompactionRig::Config config;
  config.options = compactor;
  config.clock = std::make_shared<quarn::base::MonotonicClock>();
  config.seed = run.seed;
  auto rig = CompactionRig::open(store, config);
  ASSERT_TRUE(rig.has_value()) << rig.error().to_string();
  auto quiet = (*rig)->run_to_quiescence();
  ASSERT_TRUE(quiet.has_value()) << quiet.error().to_string();
  ASSERT_TRUE(*quiet);
  (*rig)->close();
  auto latest = (*rig)->manifests()->read_latest_manifest();
  ASSERT_TRUE(latest.has_value());
  for (const LsmTreeState* tree : latest->second.core.trees()) {
    EXPECT_LT(tree->l0.size(), kBoundsMinSources);
    EXPECT_LT(longest_similar_stretch(*tree, kBoundsSizeThreshold), kBoundsMinSources);
  }

  Settings without = settings;
  without.compactor_options.reset();
  expect_model_after_reopen(store, without, model);
}

}  // namespace voreldb::compactor_testing
