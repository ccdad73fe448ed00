// A database root for garbage collector tests: the in-memory store stamping
// last-modified times from a manual clock, behind a fault-injecting layer;
// the manifest, compactions and table stores over it; recorded metrics and
// captured logs (debug level for the collector's targets).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "voreldb/compactions/compactions_store.h"
#include "voreldb/garbage_collector/garbage_collector.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/metrics_testing.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb::gc_testing {

namespace os = quarn::objstore;
using quarn::base::SystemTime;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

inline os::Path db_root() { return *os::Path::parse("db"); }
inline const SystemTime kStart{seconds(1'700'000'000)};

inline quarn::base::Ulid ulid_at(SystemTime time, std::uint64_t n = 0) {
  const auto ms = std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
  return quarn::base::Ulid::from_parts(static_cast<std::uint64_t>(ms), 0, n);
}

inline GarbageCollectorOptions no_directories() {
  GarbageCollectorOptions options;
  options.manifest_options.reset();
  options.wal_options.reset();
  options.wal_fence_options.reset();
  options.compacted_options.reset();
  options.compactions_options.reset();
  options.detach_options.reset();
  return options;
}

inline GarbageCollectorDirectoryOptions directory(WideDuration min_age, bool dry_run = false) {
  return GarbageCollectorDirectoryOptions{std::nullopt, min_age, dry_run};
}

// One root per test case: cases never share a store.
class GcRoot {
 public:
  static constexpr std::string_view kTargets[] = {
      "voreldb::garbage_collector", "voreldb::garbage_collector::manifest_gc",
      "voreldb::garbage_collector::compactions_gc", "voreldb::garbage_collector::wal_gc",
      "voreldb::garbage_collector::compacted_gc", "voreldb::garbage_collector::detach_gc"};

  GcRoot() {
    for (std::string_view target : kTargets) quarn::base::set_log_level(target, quarn::base::LogLevel::debug);
  }
  ~GcRoot() {
    for (std::string_view target : kTargets) quarn::base::clear_log_level(target);
    stop_.request_stop();
  }

  RetryPolicy retry() const {
    RetryPolicy policy(stop_.get_token());
    policy.delay = std::chrono::microseconds(50);
    return policy;
  }

  std::shared_ptr<TableStore> make_tables() const {
    TableStore::Options options;
    options.path_resolver = PathResolver(db_root());
    options.main_store = store_;
    options.component = ObjectStoreComponent::Gc;
    return TableStore::create(std::move(options));
  }

  std::unique_ptr<GarbageCollector> collector(GarbageCollectorOptions options,
                                              std::shared_ptr<const GcCandidateFilter> filter = nullptr,
                                              std::shared_ptr<quarn::runtime::ThreadPool> pool = nullptr) {
    return std::make_unique<GarbageCollector>(manifests_, compactions_, tables_, store_, std::move(options),
                                              MetricsRecorderHelper(recorder_, MetricLevel::Info), clock_,
                                              std::move(filter), std::move(pool));
  }

  // Writes the next manifest version (the first creates the database),
  // changed by `change`; returns its id.
  std::uint64_t write_manifest(const std::function<void(Manifest&)>& change = {}) {
    auto loaded = StoredManifest::try_load(manifests_, clock_);
    EXPECT_TRUE(loaded.has_value());
    if (!loaded || !*loaded) {
      Manifest manifest;
      if (change) change(manifest);
      auto created = StoredManifest::init(manifests_, std::move(manifest), clock_);
      EXPECT_TRUE(created.has_value());
      return created ? created->id() : 0;
    }
    StoredManifest& stored = **loaded;
    DirtyObject<Manifest> dirty = stored.prepare_dirty();
    if (change) change(dirty.value);
    EXPECT_TRUE(stored.update(std::move(dirty)).has_value());
    return stored.id();
  }

  // Writes compactions versions until `id` exists.
  void write_compactions_to(std::uint64_t id, const Compactions& content = {}) {
    auto loaded = StoredCompactions::try_load(compactions_);
    ASSERT_TRUE(loaded.has_value());
    if (!*loaded) {
      auto created = StoredCompactions::init(compactions_, content);
      ASSERT_TRUE(created.has_value());
      loaded->emplace(std::move(*created));
    }
    while ((*loaded)->id() < id) {
      DirtyObject<Compactions> dirty = (*loaded)->prepare_dirty();
      dirty.value = content;
      ASSERT_TRUE((*loaded)->update(std::move(dirty)).has_value());
    }
  }

  void put_object(const os::Path& path, std::size_t size) {
    ASSERT_TRUE(store_->put(path, quarn::base::Bytes(std::vector<std::uint8_t>(size, 7))).has_value());
  }
  void put_table(const SsTableId& id, std::size_t size = 16) { put_object(tables_->path(id), size); }

  std::vector<std::string> listed(std::string_view directory) const {
    std::vector<std::string> names;
    auto all = memory_->list_all(*db_root().join(directory));
    EXPECT_TRUE(all.has_value());
    if (all) {
      for (const auto& meta : *all) names.emplace_back(meta.location.filename());
    }
    return names;
  }

  std::int64_t deleted(const std::string& resource) const {
    return recorder_->value("voreldb.gc.deleted_count", {{"resource", resource}});
  }

  // Log lines of `level` whose target is a collector target, in order.
  std::vector<std::string> lines(quarn::base::LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& entry : logs_.entries()) {
      if (entry.level == level && entry.target.starts_with("voreldb::garbage_collector")) out.push_back(entry.message);
    }
    return out;
  }

  bool behind_boundary(std::uint64_t id) const { return !manifests_->sequence()->check(id).has_value(); }

  std::stop_source stop_;
  std::shared_ptr<quarn::base::ManualClock> clock_ = std::make_shared<quarn::base::ManualClock>(kStart);
  std::shared_ptr<os::InMemoryStore> memory_ = os::InMemoryStore::create(clock_);
  std::shared_ptr<os::FaultInjectingStore> store_ = os::FaultInjectingStore::create(memory_);
  std::shared_ptr<ManifestStore> manifests_ = ManifestStore::create(db_root(), store_, retry());
  std::shared_ptr<CompactionsStore> compactions_ = CompactionsStore::create(db_root(), store_, retry());
  std::shared_ptr<TableStore> tables_ = make_tables();
  std::shared_ptr<RecordingMetricsRecorder> recorder_ = std::make_shared<RecordingMetricsRecorder>();
  quarn::base::LogCapture logs_;
};

}  // namespace voreldb::gc_testing
