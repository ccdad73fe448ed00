#include "voreldb/cached_object_store/object_store.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "cache_test_util.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "voreldb/cached_object_store/storage_fs.h"
#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using quarn::base::Bytes;
using quarn::testing_support::error_of;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

constexpr std::uint64_t kPart = 4096;

os::Path path_of(std::string_view text) { return *os::Path::parse(text); }

Bytes pattern_bytes(std::size_t size, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
  return Bytes(std::move(data));
}

os::Extensions tag(std::uint8_t table_kind, std::uint8_t object_class, std::uint8_t component) {
  return ObjectStoreCallTag{table_kind, object_class, component}.to_extensions();
}
os::Extensions reader_tag() { return ObjectStoreCallTag::for_table(false, ObjectStoreComponent::Reader).to_extensions(); }

os::GetOptions tagged_get(std::optional<os::GetRange> range, os::Extensions extensions = reader_tag()) {
  os::GetOptions options;
  options.range = range;
  options.extensions = std::move(extensions);
  return options;
}

// Counts gets and, while held, keeps them waiting until `release_at` are in
// flight at once.
class GateStore final : public os::ObjectStore {
 public:
  explicit GateStore(std::shared_ptr<os::ObjectStore> inner) : inner_(std::move(inner)) {}
  std::string display_name() const override { return "Gate"; }
  std::expected<os::PutResult, os::Error> put(const os::Path& l, os::Bytes p, const os::PutOptions& o) override {
    return inner_->put(l, std::move(p), o);
  }
  std::expected<std::unique_ptr<os::MultipartUpload>, os::Error> put_multipart(
      const os::Path& l, const os::MultipartOptions& o) override {
    return inner_->put_multipart(l, o);
  }
  std::expected<os::GetResult, os::Error> get(const os::Path& l, const os::GetOptions& o) override {
    {
      std::unique_lock lock(mutex_);
      if (!o.head) {
        ++gets_;
        max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
        cv_.notify_all();
        if (in_flight_ >= release_at_) release_at_ = 0;
        cv_.wait(lock, [&] { return in_flight_ >= release_at_; });
      }
    }
    auto result = inner_->get(l, o);
    if (!o.head) {
      std::lock_guard lock(mutex_);
      --in_flight_;
    }
    return result;
  }
  std::unique_ptr<os::ListStream> list(const os::Path& p, const std::optional<os::Path>& o) override {
    return inner_->list(p, o);
  }
  std::expected<os::ListResult, os::Error> list_with_delimiter(const os::Path& p) override {
    return inner_->list_with_delimiter(p);
  }
  std::expected<void, os::Error> delete_object(const os::Path& l) override { return inner_->delete_object(l); }

  // Gets wait until this many are in flight (then all go).
  void hold_until(std::size_t count) {
    std::lock_guard lock(mutex_);
    release_at_ = count;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      release_at_ = 0;
    }
    cv_.notify_all();
  }
  void wait_for_in_flight(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return in_flight_ >= count; });
  }
  std::size_t gets() const {
    std::lock_guard lock(mutex_);
    return gets_;
  }
  std::size_t max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }

 private:
  std::shared_ptr<os::ObjectStore> inner_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t release_at_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  std::size_t gets_ = 0;
};

class CachedObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { rebuild(folder_.path()); }

  void rebuild(const std::filesystem::path& root, bool cache_puts = true) {
    auto storage = FsCacheStorage::create(root, std::nullopt, std::nullopt, stats_, clock_, rand_, 16);
    ASSERT_TRUE(storage.has_value());
    storage_ = *storage;
    auto layer = CachedObjectStore::create(gate_, storage_, kPart, cache_puts, stats_);
    ASSERT_TRUE(layer.has_value());
    layer_ = *layer;
  }

  std::vector<os::CallRecord> gets() const {
    std::vector<os::CallRecord> result;
    for (auto& call : faults_->calls()) {
      if (call.operation == os::Operation::Get) result.push_back(call);
    }
    return result;
  }
  std::filesystem::path entry_dir(std::string_view location) const { return folder_.path() / location; }
  std::filesystem::path part_file(std::string_view location, std::uint64_t part) const {
    char name[32];
    std::snprintf(name, sizeof name, "_part4kb-%09llu", static_cast<unsigned long long>(part));
    return entry_dir(location) / name;
  }
  bool has_head(std::string_view location) const { return std::filesystem::exists(entry_dir(location) / "_head"); }
  std::int64_t hits() const { return recorder_->value(kPartHitCountMetric, {}); }
  std::int64_t accesses() const { return recorder_->value(kPartAccessCountMetric, {}); }

  void put_inner(std::string_view location, const Bytes& bytes) {
    ASSERT_TRUE(memory_->put(path_of(location), bytes).has_value());
  }

  TempFolder folder_;
  std::shared_ptr<os::InMemoryStore> memory_ = os::InMemoryStore::create();
  std::shared_ptr<os::FaultInjectingStore> faults_ = os::FaultInjectingStore::create(memory_);
  std::shared_ptr<GateStore> gate_ = std::make_shared<GateStore>(faults_);
  std::shared_ptr<RecordingMetricsRecorder> recorder_ = std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<const CachedObjectStoreStats> stats_ =
      std::make_shared<CachedObjectStoreStats>(MetricsRecorderHelper(recorder_, MetricLevel::Debug));
  std::shared_ptr<quarn::base::ManualClock> clock_ = std::make_shared<quarn::base::ManualClock>();
  std::shared_ptr<const DbRand> rand_ = std::make_shared<DbRand>(7);
  std::shared_ptr<FsCacheStorage> storage_;
  std::shared_ptr<CachedObjectStore> layer_;
};

// ---- Range arithmetic --------------------------------------------------------

TEST_F(CachedObjectStoreTest, AlignsRangesToParts) {
  struct Case {
    os::GetRange in;
    os::GetRange out;
  } cases[] = {
      {os::GetRange::bounded(5000, 9000), os::GetRange::bounded(4096, 12288)},
      {os::GetRange::offset(5000), os::GetRange::offset(4096)},
      {os::GetRange::suffix(5000), os::GetRange::suffix(8192)},
      {os::GetRange::bounded(4096, 8192), os::GetRange::bounded(4096, 8192)},
  };
  for (const auto& c : cases) {
    auto aligned = layer_->align_get_range(c.in);
    ASSERT_TRUE(aligned.has_value());
    EXPECT_EQ(GetRangeKey::from(*aligned), GetRangeKey::from(c.out));
  }
  EXPECT_FALSE(layer_->align_get_range(std::nullopt).has_value());
}

TEST_F(CachedObjectStoreTest, CanonicalizesRangesOnAHundredByteObject) {
  using R = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    std::optional<os::GetRange> range;
    std::optional<R> ok;
    std::string error;
  } cases[] = {
      {std::nullopt, R{0, 100}, ""},
      {os::GetRange::bounded(10, 200), R{10, 100}, ""},
      {os::GetRange::bounded(100, 120), std::nullopt, "Range start too large, requested: 100, length: 100"},
      {os::GetRange::bounded(50, 50), std::nullopt, "Range started at 50 and ended at 50"},
      {os::GetRange::bounded(150, 120), std::nullopt, "Range start too large, requested: 150, length: 100"},
      {os::GetRange::offset(99), R{99, 100}, ""},
      {os::GetRange::offset(100), std::nullopt, "Range start too large, requested: 100, length: 100"},
      {os::GetRange::suffix(30), R{70, 100}, ""},
      {os::GetRange::suffix(500), R{0, 100}, ""},
      {os::GetRange::suffix(0), R{100, 100}, ""},
  };
  for (const auto& c : cases) {
    auto result = layer_->canonicalize_range(c.range, 100);
    if (c.ok) {
      EXPECT_EQ(result, *c.ok);
    } else {
      EXPECT_EQ(error_of(result).message(), c.error);
      EXPECT_EQ(error_of(result).store(), "cached_object_store");
    }
  }
}

TEST_F(CachedObjectStoreTest, SplitsRangesIntoParts) {
  using Entry = std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    std::pair<std::uint64_t, std::uint64_t> range;
    std::vector<Entry> parts;
  } cases[] = {
      {{5000, 9000}, {{1, {904, 4096}}, {2, {0, 808}}}},
      {{4096, 8192}, {{1, {0, 4096}}}},
      {{100, 200}, {{0, {100, 200}}}},
      {{4096, 4096}, {}},
      {{100, 100}, {{0, {100, 100}}}},
      {{0, 12288}, {{0, {0, 4096}}, {1, {0, 4096}}, {2, {0, 4096}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(layer_->split_range_into_parts(c.range), c.parts);
}

// ---- Policies -----------------------------------------------------------------

TEST(CachePolicyTest, DecisionsOverEveryTag) {
  DefaultGetPolicy get;
  DefaultPutPolicy put_off(CachePutConfig{false});
  DefaultPutPolicy put_on(CachePutConfig{true});
  EXPECT_EQ(get.get_action(nullptr), GetAction::Bypass);
  EXPECT_EQ(get.head_action(nullptr), HeadAction::Bypass);
  EXPECT_EQ(put_on.put_action(nullptr), PutAction::Bypass);
  using G = GetAction;
  using H = HeadAction;
  using P = PutAction;
  struct Case {
    std::uint8_t kind, object_class, component;
    G get;
    H head;
    P put;  // with cache_puts set
  } cases[] = {
      {0, 2, 0, G::ReadThrough, H::ReadThrough, P::Cache},  {0, 2, 1, G::ReadThrough, H::ReadThrough, P::Bypass},
      {0, 2, 2, G::Bypass, H::ReadOnly, P::Cache},          {0, 2, 3, G::Bypass, H::Bypass, P::Bypass},
      {0, 3, 0, G::Fill, H::ReadThrough, P::Cache},         {0, 3, 1, G::Fill, H::ReadThrough, P::Bypass},
      {0, 3, 2, G::Bypass, H::ReadOnly, P::Cache},          {0, 3, 3, G::Bypass, H::Bypass, P::Bypass},
      {1, 2, 0, G::Bypass, H::Bypass, P::Bypass},           {1, 2, 1, G::Bypass, H::Bypass, P::Bypass},
      {1, 2, 2, G::Bypass, H::Bypass, P::Bypass},           {1, 2, 3, G::Bypass, H::Bypass, P::Bypass},
      {1, 3, 0, G::Bypass, H::Bypass, P::Bypass},           {1, 3, 1, G::Bypass, H::Bypass, P::Bypass},
      {1, 3, 2, G::Bypass, H::Bypass, P::Bypass},           {1, 3, 3, G::Bypass, H::Bypass, P::Bypass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.kind) << "/" << int(c.object_class) << "/" << int(c.component));
    const ObjectStoreCallTag t{c.kind, c.object_class, c.component};
    EXPECT_EQ(get.get_action(&t), c.get);
    EXPECT_EQ(get.head_action(&t), c.head);
    EXPECT_EQ(put_on.put_action(&t), c.put);
    EXPECT_EQ(put_off.put_action(&t), P::Bypass);
  }
  EXPECT_EQ(put_on.debug_string(), "DefaultPutPolicy { put: CachePutConfig { cache_puts: true } }");
}

// ---- Construction ---------------------------------------------------------------

TEST_F(CachedObjectStoreTest, PartSizeMustBeAPositiveMultipleOf1024) {
  for (std::uint64_t size : {0ULL, 1000ULL, 1025ULL}) {
    auto layer = CachedObjectStore::create(gate_, storage_, size, false, stats_);
    EXPECT_EQ(error_of(layer).to_string(),
              "invalid cache part size bytes, it must be multiple of 1024 and greater than 0");
  }
  for (std::uint64_t size : {1024ULL, 4194304ULL}) {
    EXPECT_TRUE(CachedObjectStore::create(gate_, storage_, size, false, stats_).has_value());
  }
}

TEST(CachedObjectStoreConfigTest, NoRootFolderBuildsNothing) {
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  auto clock = std::make_shared<quarn::base::ManualClock>();
  ObjectStoreCacheOptions options;
  auto layer = CachedObjectStore::from_config(os::InMemoryStore::create(), clock, options,
                                              MetricsRecorderHelper(recorder, MetricLevel::Debug),
                                              std::make_shared<DbRand>(1));
  ASSERT_TRUE(layer.has_value());
  EXPECT_EQ(*layer, nullptr);
  EXPECT_EQ(recorder->metrics().size(), 0u);

  TempFolder folder;
  options.root_folder = folder.path() / "cache";
  options.part_size_bytes = 1000;
  auto refused = CachedObjectStore::from_config(os::InMemoryStore::create(), clock, options,
                                                MetricsRecorderHelper(recorder, MetricLevel::Debug),
                                                std::make_shared<DbRand>(1));
  EXPECT_EQ(error_of(refused).code(), VorelDBError::Code::InvalidCachePartSize);
  options.part_size_bytes = 4096;
  auto built = CachedObjectStore::from_config(os::InMemoryStore::create(), clock, options,
                                              MetricsRecorderHelper(recorder, MetricLevel::Debug),
                                              std::make_shared<DbRand>(1));
  ASSERT_TRUE(built.has_value());
  ASSERT_NE(*built, nullptr);
  EXPECT_TRUE((*built)->debug_string().starts_with("CachedObjectStore { object_store: InMemory"));
}

// ---- Gets -----------------------------------------------------------------------

TEST_F(CachedObjectStoreTest, HeadCachedReadsOnePartLocally) {
  const Bytes object = pattern_bytes(10000);
  put_inner("t/a.sst", object);
  auto entry = storage_->entry(path_of("t/a.sst"), kPart);
  ASSERT_TRUE(entry->save_head(*memory_->head(path_of("t/a.sst")), {}).has_value());
  ASSERT_TRUE(entry->save_part(1, object.slice(4096, 4096)).has_value());

  auto result = layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::bounded(5000, 5010)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->body.to_vector(), object.slice(5000, 10).to_vector());
  EXPECT_EQ(result->range, (std::pair<std::uint64_t, std::uint64_t>{5000, 5010}));
  EXPECT_EQ(accesses(), 1);
  EXPECT_EQ(hits(), 1);
  EXPECT_TRUE(gets().empty());
}

TEST_F(CachedObjectStoreTest, HeadMissingFetchesTheWholePart) {
  const Bytes object = pattern_bytes(10000);
  put_inner("t/a.sst", object);
  auto result = layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::bounded(10, 20)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->body.to_vector(), object.slice(10, 10).to_vector());
  auto calls = gets();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(GetRangeKey::from(*calls[0].range), GetRangeKey::from(os::GetRange::bounded(0, 4096)));
  EXPECT_TRUE(has_head("t/a.sst"));
  EXPECT_EQ(read_file(part_file("t/a.sst", 0)).size(), 4096u);
  EXPECT_EQ(accesses(), 1);
  EXPECT_EQ(hits(), 0);

  // Now everything is local.
  auto again = layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::bounded(100, 200)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->body.to_vector(), object.slice(100, 100).to_vector());
  EXPECT_EQ(gets().size(), 1u);
  EXPECT_EQ(hits(), 1);
}

TEST_F(CachedObjectStoreTest, ReadsAcrossPartsAndWholeObjects) {
  const Bytes object = pattern_bytes(10000);
  put_inner("t/a.sst", object);
  auto whole = layer_->get(path_of("t/a.sst"), tagged_get(std::nullopt));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->body.to_vector(), object.to_vector());
  EXPECT_EQ(accesses(), 3);
  EXPECT_EQ(read_file(part_file("t/a.sst", 2)).size(), 10000u - 8192u);
  auto across = layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::bounded(4000, 9000)));
  ASSERT_TRUE(across.has_value());
  EXPECT_EQ(across->body.to_vector(), object.slice(4000, 5000).to_vector());
  EXPECT_EQ(hits(), 3);
  EXPECT_EQ(gets().size(), 1u);
}

TEST_F(CachedObjectStoreTest, EmptyObjectTouchesNoPart) {
  put_inner("t/e.sst", Bytes());
  auto result = layer_->get(path_of("t/e.sst"), tagged_get(std::nullopt));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->body.empty());
  EXPECT_EQ(accesses(), 0);
}

TEST_F(CachedObjectStoreTest, FillRefetchesEveryPartAndOverwritesTheFile) {
  const Bytes object = pattern_bytes(5000);
  put_inner("t/a.sst", object);
  ASSERT_TRUE(layer_->get(path_of("t/a.sst"), tagged_get(std::nullopt)).has_value());
  write_file(part_file("t/a.sst", 0), std::string(4096, 'x'));  // damaged on disk
  const std::size_t before = gets().size();
  auto filled = layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::bounded(0, 100), tag(0, 3, 0)));
  ASSERT_TRUE(filled.has_value());
  EXPECT_EQ(filled->body.to_vector(), object.slice(0, 100).to_vector());
  EXPECT_EQ(gets().size(), before + 1);
  EXPECT_EQ(read_file(part_file("t/a.sst", 0)), std::string(object.slice(0, 4096).as_string_view()));
}

TEST_F(CachedObjectStoreTest, RangeErrorsWithTheHeadCachedAskNothing) {
  put_inner("t/a.sst", pattern_bytes(100));
  ASSERT_TRUE(storage_->entry(path_of("t/a.sst"), kPart)->save_head(*memory_->head(path_of("t/a.sst")), {}));
  struct Case {
    os::GetRange range;
    std::string message;
  } cases[] = {
      {os::GetRange::offset(100), "Range start too large, requested: 100, length: 100"},
      {os::GetRange::bounded(50, 40), "Range started at 50 and ended at 40"},
  };
  for (const auto& c : cases) {
    auto result = layer_->get(path_of("t/a.sst"), tagged_get(c.range));
    EXPECT_EQ(error_of(result).message(), c.message);
    EXPECT_EQ(error_of(result).store(), "cached_object_store");
  }
  EXPECT_TRUE(gets().empty());
}

TEST_F(CachedObjectStoreTest, SuffixOnAHeadMissSavesPartsOnBoundaries) {
  const Bytes object = pattern_bytes(10000);
  put_inner("t/a.sst", object);
  auto result = layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::suffix(100)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->body.to_vector(), object.slice(9900, 100).to_vector());
  EXPECT_EQ(read_file(part_file("t/a.sst", 2)), std::string(object.slice(8192, 1808).as_string_view()));
  EXPECT_FALSE(std::filesystem::exists(part_file("t/a.sst", 1)));
}

TEST_F(CachedObjectStoreTest, PartShorterThanTheCachedHeadSaysFailsAndDropsTheEntry) {
  put_inner("t/a.sst", pattern_bytes(10000));
  auto entry = storage_->entry(path_of("t/a.sst"), kPart);
  ASSERT_TRUE(entry->save_head(*memory_->head(path_of("t/a.sst")), {}).has_value());
  put_inner("t/a.sst", pattern_bytes(8200));  // changed behind the cached head
  auto result = layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::bounded(8192, 8300)));
  EXPECT_EQ(error_of(result).store(), "cached_object_store");
  EXPECT_FALSE(has_head("t/a.sst"));
}

TEST_F(CachedObjectStoreTest, UntaggedAndLogCallsBypassTheCache) {
  put_inner("t/a.sst", pattern_bytes(100));
  ASSERT_TRUE(layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::bounded(0, 10), {})).has_value());
  ASSERT_TRUE(layer_->get(path_of("t/a.sst"), tagged_get(std::nullopt, tag(1, 2, 0))).has_value());
  os::GetOptions head;
  head.head = true;
  ASSERT_TRUE(layer_->get(path_of("t/a.sst"), head).has_value());
  EXPECT_EQ(testing::disk_usage(folder_.path()).files, 0);
  EXPECT_EQ(gets().size(), 3u);
}

TEST_F(CachedObjectStoreTest, HeadsByAction) {
  put_inner("t/a.sst", pattern_bytes(100));
  os::GetOptions head;
  head.head = true;
  head.extensions = tag(0, 2, 2);  // collector: read only
  auto read_only = layer_->get(path_of("t/a.sst"), head);
  ASSERT_TRUE(read_only.has_value());
  EXPECT_EQ(read_only->meta.size, 100u);
  EXPECT_FALSE(has_head("t/a.sst"));
  head.extensions = reader_tag();
  ASSERT_TRUE(layer_->get(path_of("t/a.sst"), head).has_value());
  EXPECT_TRUE(has_head("t/a.sst"));
  const std::size_t before = gets().size();
  EXPECT_EQ(layer_->get(path_of("t/a.sst"), head)->meta.size, 100u);
  EXPECT_EQ(gets().size(), before);
}

TEST_F(CachedObjectStoreTest, CacheFolderThatRefusesWritesStillServesReads) {
  write_file(folder_.path() / "blocked", "a file where the cache folder should be");
  rebuild(folder_.path() / "blocked");
  const Bytes object = pattern_bytes(6000);
  put_inner("t/a.sst", object);
  for (int i = 0; i < 2; ++i) {
    auto result = layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::bounded(10, 5000)));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->body.to_vector(), object.slice(10, 4990).to_vector());
  }
  EXPECT_GE(gets().size(), 2u);
}

// ---- Single flight through the layer ------------------------------------------------

TEST_F(CachedObjectStoreTest, ConcurrentGetsOfOneMissingRangeMakeOneInnerGet) {
  const Bytes object = pattern_bytes(10000);
  put_inner("t/a.sst", object);
  gate_->hold_until(1000);
  std::expected<os::GetResult, os::Error> first, second;
  std::jthread a([&] { first = layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::bounded(10, 20))); });
  gate_->wait_for_in_flight(1);
  std::jthread b([&] { second = layer_->get(path_of("t/a.sst"), tagged_get(os::GetRange::bounded(30, 40))); });
  const PrefetchKey key{"t/a.sst", GetRangeKey::from(os::GetRange::bounded(0, 4096))};
  while (layer_->prefetch_flights().callers(key) < 2) std::this_thread::yield();
  gate_->release();
  a.join();
  b.join();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->body.to_vector(), object.slice(30, 10).to_vector());
  EXPECT_EQ(gate_->gets(), 1u);
}

TEST_F(CachedObjectStoreTest, ConcurrentReadsOfOneMissingPartMakeOneInnerGet) {
  const Bytes object = pattern_bytes(10000);
  put_inner("t/a.sst", object);
  gate_->hold_until(1000);
  std::expected<PartRead, os::Error> first, second;
  std::jthread a([&] { first = layer_->read_part(path_of("t/a.sst"), 1, {0, 10}, false); });
  gate_->wait_for_in_flight(1);
  std::jthread b([&] { second = layer_->read_part(path_of("t/a.sst"), 1, {100, 110}, false); });
  while (layer_->part_flights().callers(PartKey{"t/a.sst", 1}) < 2) std::this_thread::yield();
  gate_->release();
  a.join();
  b.join();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->part_fetched);
  EXPECT_EQ(second->bytes.to_vector(), object.slice(4196, 10).to_vector());
  EXPECT_EQ(gate_->gets(), 1u);
}

// ---- Writes and deletes ------------------------------------------------------------

TEST_F(CachedObjectStoreTest, TaggedPutIsWrittenThrough) {
  const Bytes object = pattern_bytes(9000);
  os::PutOptions options;
  options.extensions = ObjectStoreCallTag::for_table(false, ObjectStoreComponent::Db).to_extensions();
  ASSERT_TRUE(layer_->put(path_of("t/p.sst"), object, options).has_value());
  EXPECT_EQ(read_file(part_file("t/p.sst", 0)).size(), 4096u);
  EXPECT_EQ(read_file(part_file("t/p.sst", 2)).size(), 808u);
  auto head = storage_->entry(path_of("t/p.sst"), kPart)->read_head();
  ASSERT_TRUE(head.has_value() && head->has_value());
  EXPECT_EQ((*head)->first.size, 9000u);
  EXPECT_EQ((*head)->first.last_modified, quarn::base::SystemTime{});

  // The compactor's outputs and untagged puts are not cached.
  options.extensions = ObjectStoreCallTag::for_table(false, ObjectStoreComponent::Compactor).to_extensions();
  ASSERT_TRUE(layer_->put(path_of("t/c.sst"), object, options).has_value());
  EXPECT_FALSE(has_head("t/c.sst"));
}

TEST_F(CachedObjectStoreTest, FailingInnerPutCachesNothing) {
  faults_->add_rule({os::Operation::Put, "*", 1, UINT64_MAX,
                     os::Fault::fail_before(os::Error::generic("faulty", "refused"))});
  os::PutOptions options;
  options.extensions = ObjectStoreCallTag::for_table(false, ObjectStoreComponent::Db).to_extensions();
  EXPECT_EQ(error_of(layer_->put(path_of("t/p.sst"), pattern_bytes(100), options)).message(), "refused");
  EXPECT_EQ(testing::disk_usage(folder_.path()).files, 0);
}

TEST_F(CachedObjectStoreTest, MultipartCutsCachePartsInCallOrder) {
  os::MultipartOptions options;
  options.extensions = ObjectStoreCallTag::for_table(false, ObjectStoreComponent::Db).to_extensions();
  auto upload = layer_->put_multipart(path_of("t/m.sst"), options);
  ASSERT_TRUE(upload.has_value());
  const Bytes object = pattern_bytes(9000);
  ASSERT_TRUE((*upload)->put_part(object.slice(0, 3000)).has_value());
  EXPECT_FALSE(std::filesystem::exists(part_file("t/m.sst", 0)));
  ASSERT_TRUE((*upload)->put_part(object.slice(3000, 3000)).has_value());
  EXPECT_EQ(read_file(part_file("t/m.sst", 0)), std::string(object.slice(0, 4096).as_string_view()));
  ASSERT_TRUE((*upload)->put_part(object.slice(6000, 3000)).has_value());
  EXPECT_EQ(read_file(part_file("t/m.sst", 1)), std::string(object.slice(4096, 4096).as_string_view()));
  EXPECT_FALSE(has_head("t/m.sst"));
  ASSERT_TRUE((*upload)->complete().has_value());
  EXPECT_EQ(read_file(part_file("t/m.sst", 2)), std::string(object.slice(8192, 808).as_string_view()));
  auto head = storage_->entry(path_of("t/m.sst"), kPart)->read_head();
  ASSERT_TRUE(head.has_value() && head->has_value());
  EXPECT_EQ((*head)->first.size, 9000u);
}

TEST_F(CachedObjectStoreTest, MultipartAbortDropsTheEntry) {
  os::MultipartOptions options;
  options.extensions = ObjectStoreCallTag::for_table(false, ObjectStoreComponent::Db).to_extensions();
  auto upload = layer_->put_multipart(path_of("t/m.sst"), options);
  ASSERT_TRUE(upload.has_value());
  ASSERT_TRUE((*upload)->put_part(pattern_bytes(5000)).has_value());
  EXPECT_TRUE(std::filesystem::exists(part_file("t/m.sst", 0)));
  ASSERT_TRUE((*upload)->abort().has_value());
  EXPECT_FALSE(std::filesystem::exists(part_file("t/m.sst", 0)));
}

TEST_F(CachedObjectStoreTest, FailingInnerDeleteKeepsOnlyThatEntry) {
  os::PutOptions options;
  options.extensions = ObjectStoreCallTag::for_table(false, ObjectStoreComponent::Db).to_extensions();
  for (auto name : {"t/a.sst", "t/b.sst"}) ASSERT_TRUE(layer_->put(path_of(name), pattern_bytes(100), options));
  faults_->add_rule({os::Operation::Delete, "t/b.sst", 1, UINT64_MAX,
                     os::Fault::fail_before(os::Error::generic("faulty", "refused"))});
  EXPECT_TRUE(layer_->delete_object(path_of("t/a.sst")).has_value());
  EXPECT_FALSE(layer_->delete_object(path_of("t/b.sst")).has_value());
  EXPECT_FALSE(has_head("t/a.sst"));
  EXPECT_TRUE(has_head("t/b.sst"));
}

// ---- Preloading ----------------------------------------------------------------------

TEST_F(CachedObjectStoreTest, LoadStopsAtTheFirstObjectOverBudget) {
  put_inner("t/1.sst", pattern_bytes(10));
  put_inner("t/2.sst", pattern_bytes(100));
  put_inner("t/3.sst", pattern_bytes(5));
  ASSERT_TRUE(layer_->load_files_to_cache({path_of("t/1.sst"), path_of("t/2.sst"), path_of("t/3.sst")}, 50));
  EXPECT_TRUE(has_head("t/1.sst"));
  EXPECT_FALSE(has_head("t/2.sst"));
  EXPECT_FALSE(has_head("t/3.sst"));
  std::vector<std::string> heads;
  for (auto& call : gets()) {
    if (call.head) heads.push_back(call.path);
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"t/1.sst", "t/2.sst"}));

  // A zero budget asks for nothing.
  const std::size_t before = faults_->calls().size();
  ASSERT_TRUE(layer_->load_files_to_cache({path_of("t/3.sst")}, 0));
  EXPECT_EQ(faults_->calls().size(), before);
}

TEST_F(CachedObjectStoreTest, FailedHeadStopsTheWalk) {
  for (auto name : {"t/1.sst", "t/2.sst", "t/3.sst"}) put_inner(name, pattern_bytes(10));
  faults_->add_rule({os::Operation::Get, "t/2.sst", 1, UINT64_MAX,
                     os::Fault::fail_before(os::Error::generic("faulty", "refused"))});
  ASSERT_TRUE(layer_->load_files_to_cache({path_of("t/1.sst"), path_of("t/2.sst"), path_of("t/3.sst")}, 1000));
  EXPECT_TRUE(has_head("t/1.sst"));
  EXPECT_FALSE(has_head("t/3.sst"));
  for (auto& call : gets()) EXPECT_NE(call.path, "t/3.sst");
}

TEST_F(CachedObjectStoreTest, LoadSkipsCachedObjectsAndBoundsConcurrentGets) {
  std::vector<os::Path> paths;
  for (int i = 0; i < 100; ++i) {
    paths.push_back(path_of("t/" + std::to_string(i) + ".sst"));
    put_inner(paths.back().str(), pattern_bytes(100, static_cast<std::uint8_t>(i)));
  }
  gate_->hold_until(CachedObjectStore::kMaxConcurrentPrefetches);
  ASSERT_TRUE(layer_->load_files_to_cache(paths, UINT64_MAX));
  EXPECT_EQ(gate_->max_in_flight(), CachedObjectStore::kMaxConcurrentPrefetches);
  EXPECT_EQ(gate_->gets(), 100u);
  for (const auto& path : paths) EXPECT_TRUE(has_head(path.str()));
  ASSERT_TRUE(layer_->load_files_to_cache(paths, UINT64_MAX));
  EXPECT_EQ(gate_->gets(), 100u);
}

}  // namespace
}  // namespace voreldb
