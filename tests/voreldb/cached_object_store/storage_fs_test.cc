#include "voreldb/cached_object_store/storage_fs.h"

#include <unistd.h>

#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "cache_test_util.h"
#include "voreldb/cached_object_store/cache_files.h"
#include "voreldb/cached_object_store/head.h"
#include "support/python_oracle.h"
#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

using quarn::base::Bytes;
using quarn::base::SystemTime;
using quarn::objstore::Attributes;
using quarn::objstore::ObjectMeta;
using quarn::objstore::Path;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

Path path_of(std::string_view text) { return *Path::parse(text); }

class FsCacheStorageTest : public ::testing::Test {
 protected:
  std::shared_ptr<FsCacheStorage> make_storage(std::size_t max_handles = 16) {
    auto storage = FsCacheStorage::create(root(), std::nullopt, std::nullopt, stats_, clock_, rand_, max_handles);
    EXPECT_TRUE(storage.has_value());
    return *storage;
  }
  const std::filesystem::path& root() const { return folder_.path(); }

  TempFolder folder_;
  std::shared_ptr<RecordingMetricsRecorder> recorder_ = std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<const CachedObjectStoreStats> stats_ =
      std::make_shared<CachedObjectStoreStats>(MetricsRecorderHelper(recorder_, MetricLevel::Debug));
  std::shared_ptr<quarn::base::ManualClock> clock_ = std::make_shared<quarn::base::ManualClock>();
  std::shared_ptr<const DbRand> rand_ = std::make_shared<DbRand>(7);
};

TEST_F(FsCacheStorageTest, FileNames) {
  auto storage = make_storage();
  struct Case {
    std::uint64_t part_size;
    std::uint64_t part;
    const char* name;
  };
  for (const Case& c : {Case{65'536, 12, "_part64kb-000000012"}, Case{1'572'864, 0, "_part1536kb-000000000"},
                        Case{4'194'304, 1'234'567'890, "_part4mb-1234567890"},
                        Case{4'194'304, 7, "_part4mb-000000007"}, Case{1'500, 3, "_part1kb-000000003"}}) {
    SCOPED_TRACE(c.name);
    FsCacheEntry entry(root(), path_of("a/b/c.sst"), c.part_size, nullptr, rand_, storage->file_handle_cache());
    EXPECT_EQ(entry.make_part_path(c.part), root() / "a/b/c.sst" / c.name);
    EXPECT_EQ(entry.make_head_path(), root() / "a/b/c.sst/_head");
  }
  EXPECT_EQ(storage->display_string(), "FsCacheStorage(" + root().string() + ")");
}

TEST_F(FsCacheStorageTest, PartsReadBackByRange) {
  auto storage = make_storage();
  auto entry = storage->entry(path_of("t/x.sst"), 1024);
  EXPECT_EQ(entry->read_part(0, {0, 10}).value(), std::nullopt);
  EXPECT_EQ(entry->read_head().value(), std::nullopt);
  ASSERT_TRUE(entry->save_part(0, Bytes::from_string(std::string(1024, 'a'))));
  ASSERT_TRUE(entry->save_part(1, Bytes::from_string("0123456789")));  // a short last part
  EXPECT_EQ(read_file(root() / "t/x.sst/_part1kb-000000001"), "0123456789");

  struct Case {
    std::uint64_t start, end;
    std::optional<std::string> bytes;  // none: an end-of-file error
  };
  for (const Case& c : {Case{0, 10, "0123456789"}, Case{3, 7, "3456"}, Case{4, 4, ""}, Case{7, 2, ""},
                        Case{5, 11, std::nullopt}, Case{10, 11, std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    auto read = entry->read_part(1, {c.start, c.end});
    if (c.bytes) {
      ASSERT_TRUE(read.has_value()) << read.error();
      ASSERT_TRUE(read->has_value());
      EXPECT_EQ((*read)->as_string_view(), *c.bytes);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind(), quarn::objstore::ErrorKind::Generic);
      EXPECT_EQ(read.error().store(), "cached_object_store");
      EXPECT_NE(read.error().message().find("failed to fill whole buffer"), std::string::npos);
    }
  }
  EXPECT_EQ(entry->read_part(2, {0, 0}).value(), std::nullopt);
}

TEST_F(FsCacheStorageTest, HeadRoundTripsAndPythonReadsIt) {
  auto storage = make_storage();
  auto entry = storage->entry(path_of("db/wal/0001.sst"), 4096);
  ObjectMeta meta{path_of("db/wal/0001.sst"), SystemTime(std::chrono::nanoseconds(1'700'000'000'123'456'789)),
                  9000, "\"e-1\"", std::nullopt};
  const Attributes attributes{{"voreldbputid", "01HX"}, {"owner", "caf\xc3\xa9"}};
  ASSERT_TRUE(entry->save_head(meta, attributes));

  const std::string text = read_file(root() / "db/wal/0001.sst/_head");
  EXPECT_EQ(text,
            "{\"location\":\"db/wal/0001.sst\",\"last_modified\":\"2023-11-14T22:13:20.123456789Z\",\"size\":9000,"
            "\"e_tag\":\"\\\"e-1\\\"\",\"version\":null,\"attributes\":{\"owner\":\"caf\xc3\xa9\","
            "\"voreldbputid\":\"01HX\"}}");
  auto read = entry->read_head();
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->first, meta);
  EXPECT_EQ((*read)->second, attributes);

  // An independent reader: the keys in order and the time as Python sees it.
  const std::string script =
      "import json,sys,datetime\n"
      "d=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
      "t=datetime.datetime.fromisoformat(d[\"last_modified\"])\n"
      "print(\",\".join(d), int(t.timestamp()), t.microsecond, t.utcoffset(), d[\"size\"], d[\"e_tag\"], "
      "d[\"version\"], d[\"attributes\"][\"owner\"]==\"caf\\u00e9\")";
  EXPECT_EQ(quarn::testing::run_python("python3", {"-c", script, (root() / "db/wal/0001.sst/_head").string()}),
            "location,last_modified,size,e_tag,version,attributes 1700000000 123456 0:00:00 9000 \"e-1\" None True\n");
}

TEST_F(FsCacheStorageTest, SecondHeadKeepsTheFirst) {
  auto storage = make_storage();
  auto entry = storage->entry(path_of("a/b/c.sst"), 4096);
  ObjectMeta first{path_of("a/b/c.sst"), SystemTime{}, 10, "one", "v1"};
  ObjectMeta second{path_of("a/b/c.sst"), SystemTime{}, 20, "two", std::nullopt};
  ASSERT_TRUE(entry->save_head(first, {}));
  const std::string written = read_file(root() / "a/b/c.sst/_head");
  ASSERT_TRUE(entry->save_head(second, {{"k", "v"}}));
  EXPECT_EQ(read_file(root() / "a/b/c.sst/_head"), written);
  EXPECT_EQ(entry->read_head().value()->first, first);
}

TEST(LocalCacheHeadTest, ReaderTable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ObjectMeta> meta;  // none: refused
    Attributes attributes = {};
  };
  const Path loc = path_of("a/b");
  const SystemTime noon_utc = SystemTime(std::chrono::seconds(1'704'196'800));  // 2024-01-02T12:00:00Z
  const std::vector<Case> cases = {
      {"keys in any order, unknown key ignored, e_tag and version missing",
       R"({"attributes":{"Content-Type":"text/plain"},"extra":[1,{"x":null}],"size":5,)"
       R"("last_modified":"2024-01-02T12:00:00Z","location":"a/b"})",
       ObjectMeta{loc, noon_utc, 5, std::nullopt, std::nullopt},
       {{"Content-Type", "text/plain"}}},
      {"offset and fraction", R"({"location":"a/b","last_modified":"2024-01-02t14:30:00.5+02:30","size":1,)"
                              R"("e_tag":"t","version":"v","attributes":{}})",
       ObjectMeta{loc, noon_utc + std::chrono::milliseconds(500), 1, "t", "v"}},
      {"time not RFC 3339 reads as the epoch",
       R"({"location":"a/b","last_modified":"Tue, 02 Jan 2024 12:00:00 GMT","size":1,"attributes":{}})",
       ObjectMeta{loc, SystemTime{}, 1, std::nullopt, std::nullopt}},
      {"missing size", R"({"location":"a/b","last_modified":"2024-01-02T12:00:00Z","attributes":{}})", std::nullopt},
      {"missing attributes", R"({"location":"a/b","last_modified":"x","size":1})", std::nullopt},
      {"attribute not a string", R"({"location":"a/b","last_modified":"x","size":1,"attributes":{"a":1}})",
       std::nullopt},
      {"negative size", R"({"location":"a/b","last_modified":"x","size":-1,"attributes":{}})", std::nullopt},
      {"invalid location", R"({"location":"../x","last_modified":"x","size":1,"attributes":{}})", std::nullopt},
      {"not JSON", "{\"location\":", std::nullopt},
      {"too large", std::string(kMaxHeadFileBytes + 1, ' '), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto head = LocalCacheHead::parse(c.text);
    auto meta = head ? head->meta() : std::unexpected(head.error());
    if (!c.meta) {
      ASSERT_FALSE(meta.has_value());
      EXPECT_EQ(meta.error().store(), "cached_object_store");
      continue;
    }
    ASSERT_TRUE(meta.has_value()) << meta.error();
    EXPECT_EQ(*meta, *c.meta);
    EXPECT_EQ(head->attributes, c.attributes);
  }
}

TEST(LocalCacheHeadTest, Rfc3339Forms) {
  using std::chrono::nanoseconds;
  struct Case {
    const char* text;
    std::optional<std::int64_t> nanos;
  };
  for (const Case& c : {Case{"1970-01-01T00:00:00Z", 0}, Case{"1970-01-01T00:00:01.000000001Z", 1'000'000'001},
                        Case{"1969-12-31T23:59:59.9z", -100'000'000}, Case{"1970-01-01T01:00:00+01:00", 0},
                        Case{"1970-01-01T00:00:00-00:01", 60'000'000'000},
                        Case{"2016-12-31T23:59:60Z", 1'483'228'800'000'000'000},
                        Case{"1970-01-01 00:00:00Z", std::nullopt}, Case{"1970-02-30T00:00:00Z", std::nullopt},
                        Case{"1970-01-01T00:00:00", std::nullopt}, Case{"1970-01-01T00:00:00.Z", std::nullopt},
                        Case{"3000-01-01T00:00:00Z", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_rfc3339(c.text);
    if (!c.nanos) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->time_since_epoch().count(), *c.nanos);
    EXPECT_EQ(parse_rfc3339(format_rfc3339(*parsed)), parsed);
  }
  EXPECT_EQ(format_rfc3339(SystemTime(nanoseconds(1'500'000'000))), "1970-01-01T00:00:01.500Z");
}

TEST_F(FsCacheStorageTest, CorruptHeadFilesAreErrors) {
  auto storage = make_storage();
  auto entry = storage->entry(path_of("h"), 1024);
  for (const std::string& bytes : {std::string("{\"location\":\"h\xff\"}"), std::string(kMaxHeadFileBytes + 1, ' '),
                                   std::string("[]")}) {
    write_file(root() / "h/_head._tmpx", bytes);
    std::filesystem::rename(root() / "h/_head._tmpx", root() / "h/_head");
    auto read = entry->read_head();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().store(), "cached_object_store");
  }
}

TEST_F(FsCacheStorageTest, FailedWriteLeavesItsTemporaryFile) {
  auto storage = make_storage();
  auto entry = storage->entry(path_of("a"), 1024);
  // The target is a directory that is not empty: the rename fails.
  write_file(root() / "a/_part1kb-000000000/x", "x");
  auto saved = entry->save_part(0, Bytes::from_string("abc"));
  ASSERT_FALSE(saved.has_value());
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(root() / "a")) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "_part1kb-000000000");
  EXPECT_TRUE(std::regex_match(names[1], std::regex("_part1kb-000000000\\._tmp[A-Za-z0-9]{24}"))) << names[1];
  EXPECT_EQ(read_file(root() / "a" / names[1]), "abc");
}

TEST_F(FsCacheStorageTest, DeleteRemovesTheEntry) {
  auto storage = make_storage();
  auto entry = storage->entry(path_of("d/obj"), 1024);
  ASSERT_TRUE(entry->save_part(0, Bytes::from_string("p0")));
  ASSERT_TRUE(entry->save_part(1, Bytes::from_string("p1")));
  ASSERT_TRUE(entry->save_head(ObjectMeta{path_of("d/obj"), SystemTime{}, 4, std::nullopt, std::nullopt}, {}));
  ASSERT_TRUE(entry->read_part(0, {0, 2}).value().has_value());  // a cached handle
  entry->delete_entry();
  EXPECT_FALSE(std::filesystem::exists(root() / "d/obj"));
  EXPECT_TRUE(std::filesystem::exists(root() / "d"));
  EXPECT_EQ(entry->read_part(0, {0, 2}).value(), std::nullopt);

  quarn::base::LogCapture logs;
  EXPECT_TRUE(delete_cache_entry(root() / "missing", *storage->file_handle_cache()).empty());
  EXPECT_TRUE(logs.contains(quarn::base::LogLevel::err, "voreldb::cached_object_store::storage_fs",
                            "FS cache failed to read_dir"));
}

TEST_F(FsCacheStorageTest, FileChangedBehindTheCacheIsNeverReadStale) {
  auto storage = make_storage();
  auto entry = storage->entry(path_of("s"), 1024);
  ASSERT_TRUE(entry->save_part(0, Bytes::from_string("old")));
  EXPECT_EQ(entry->read_part(0, {0, 3}).value()->as_string_view(), "old");
  // Replaced by another writer's rename.
  write_file(root() / "s/other", "new");
  std::filesystem::rename(root() / "s/other", root() / "s/_part1kb-000000000");
  EXPECT_EQ(entry->read_part(0, {0, 3}).value()->as_string_view(), "new");
  // Removed.
  std::filesystem::remove(root() / "s/_part1kb-000000000");
  EXPECT_EQ(entry->read_part(0, {0, 3}).value(), std::nullopt);
}

TEST_F(FsCacheStorageTest, FilesStayBeneathTheRoot) {
  TempFolder outside;
  write_file(outside.path() / "obj/_part1kb-000000000", "secret");
  write_file(outside.path() / "obj/_head", "{}");
  std::filesystem::create_directory_symlink(outside.path(), root() / "link");
  auto storage = make_storage();
  auto entry = storage->entry(path_of("link/obj"), 1024);
  EXPECT_FALSE(entry->read_part(0, {0, 6}).has_value());
  EXPECT_FALSE(entry->save_part(1, Bytes::from_string("x")).has_value());
  entry->delete_entry();
  EXPECT_EQ(read_file(outside.path() / "obj/_part1kb-000000000"), "secret");
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "obj/_head"));
  EXPECT_FALSE(std::filesystem::exists(outside.path() / "obj/_part1kb-000000001"));
  EXPECT_EQ(remove_file_beneath(root(), root() / "link/obj/_head"), EXDEV);
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "obj/_head"));
}

TEST_F(FsCacheStorageTest, HandleCacheKeepsAtMostItsCapacity) {
  auto storage = make_storage(2);
  auto entry = storage->entry(path_of("h"), 1024);
  for (std::uint64_t part = 0; part < 3; ++part) {
    ASSERT_TRUE(entry->save_part(part, Bytes::from_string("p")));
    ASSERT_TRUE(entry->read_part(part, {0, 1}).value().has_value());
  }
  EXPECT_EQ(storage->file_handle_cache()->debug_string(), "FileHandleCache { len: 2, cap: 2 }");
}

TEST_F(FsCacheStorageTest, ZeroHandlesAndTheRootAreRefused) {
  auto refused = FsCacheStorage::create(root(), std::nullopt, std::nullopt, stats_, clock_, rand_, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("max_handles must be > 0"), std::string::npos);
  auto storage = make_storage();
  EXPECT_EQ(storage->evictor(), nullptr);  // no maximum size, no evictor
  auto entry = storage->entry(Path(), 1024);
  EXPECT_EQ(entry->save_part(0, Bytes::from_string("x")).error().kind(), quarn::objstore::ErrorKind::InvalidPath);
  EXPECT_TRUE(std::filesystem::is_empty(root()));
}

TEST(CachedObjectStoreStatsTest, RegistersSixMetricsInOrder) {
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  CachedObjectStoreStats stats(MetricsRecorderHelper(recorder, MetricLevel::Info));
  std::vector<std::pair<std::string, RecordingMetricsRecorder::Kind>> seen;
  for (const auto& m : recorder->metrics()) {
    EXPECT_TRUE(m.labels.empty());
    EXPECT_TRUE(m.description.empty());
    seen.emplace_back(m.name, m.kind);
  }
  using Kind = RecordingMetricsRecorder::Kind;
  const std::vector<std::pair<std::string, Kind>> expected = {
      {"voreldb.object_store_cache.part_hit_count", Kind::Counter},
      {"voreldb.object_store_cache.part_access_count", Kind::Counter},
      {"voreldb.object_store_cache.cache_keys", Kind::Gauge},
      {"voreldb.object_store_cache.cache_bytes", Kind::Gauge},
      {"voreldb.object_store_cache.evicted_keys", Kind::Counter},
      {"voreldb.object_store_cache.evicted_bytes", Kind::Counter}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(stats.debug_string(),
            "CachedObjectStoreStats { object_store_cache_part_hits: \"<counter>\", object_store_cache_part_access: "
            "\"<counter>\", object_store_cache_keys: \"<gauge>\", object_store_cache_bytes: \"<gauge>\", "
            "object_store_cache_evicted_keys: \"<counter>\", object_store_cache_evicted_bytes: \"<counter>\" }");
}

}  // namespace
}  // namespace voreldb
