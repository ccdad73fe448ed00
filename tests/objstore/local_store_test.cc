// What only the local-directory store must show: paths cannot leave the
// root, failed writes leave no staging file, files it did not write are
// handled without harm, lock waits end, and crash leftovers are swept.

#include "objstore/local_store.h"
#include "support/error_of.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

using quarn::testing_support::error_of;

namespace quarn::objstore {
namespace {

namespace fs = std::filesystem;
using base::Bytes;

Path P(std::string_view text) { return *Path::parse(text); }

// The error kind of a call, nothing when it succeeded.
template <typename T>
std::optional<ErrorKind> error_kind(const std::expected<T, Error>& result) {
  if (result.has_value()) return std::nullopt;
  return result.error().kind();
}

class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) /
            ("quarn-local-store-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(outside_);
    std::ofstream(outside_ / "secret") << "do not read";
    auto store = LocalFileSystemStore::open(root_);
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    store_ = *store;
  }
  void TearDown() override { fs::remove_all(base_); }

  // Files left in the staging directory, the lock file aside.
  std::vector<std::string> staging_leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root_ / LocalFileSystemStore::kStagingDirectory)) {
      if (entry.path().filename() != "lock") out.push_back(entry.path().filename().string());
    }
    return out;
  }

  fs::path base_;
  fs::path root_;
  fs::path outside_;
  std::shared_ptr<LocalFileSystemStore> store_;
};

TEST_F(LocalStoreTest, ObjectsAreFilesUnderTheRoot) {
  ASSERT_TRUE(store_->put(P("db/wal/00000000000000000001.sst"), Bytes::from_string("wal")).has_value());
  std::ifstream file(root_ / "db/wal/00000000000000000001.sst");
  std::string text;
  file >> text;
  EXPECT_EQ(text, "wal");
  // A second handle over the same root sees the object.
  auto reopened = LocalFileSystemStore::open(root_);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ((*reopened)->get(P("db/wal/00000000000000000001.sst"))->body.as_string_view(), "wal");
}

TEST_F(LocalStoreTest, SymbolicLinksCannotLeadOutOfTheRoot) {
  fs::create_directory_symlink(outside_, root_ / "escape-dir");
  fs::create_symlink(outside_ / "secret", root_ / "escape-file");
  fs::create_symlink("../outside/secret", root_ / "relative-escape");

  for (const char* path : {"escape-dir/secret", "escape-file", "relative-escape"}) {
    SCOPED_TRACE(path);
    auto got = store_->get(P(path));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidPath) << got.error().to_string();
  }
  auto put = store_->put(P("escape-dir/planted"), Bytes::from_string("x"));
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().kind(), ErrorKind::InvalidPath) << put.error().to_string();
  EXPECT_FALSE(fs::exists(outside_ / "planted"));
  EXPECT_EQ(error_of(store_->delete_object(P("escape-dir/secret"))).kind(), ErrorKind::InvalidPath);
  EXPECT_TRUE(fs::exists(outside_ / "secret"));
  // Listings do not follow links either.
  auto listed = store_->list_all(Path());
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  auto under = store_->list_all(P("escape-dir"));
  EXPECT_TRUE(!under.has_value() || under->empty());
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(LocalStoreTest, StagingDirectoryIsNoObjectSpace) {
  for (const char* path : {".quarn-staging/lock", ".quarn-staging/x/y"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_of(store_->get(P(path))).kind(), ErrorKind::InvalidPath);
    EXPECT_EQ(error_of(store_->put(P(path), Bytes::from_string("x"))).kind(), ErrorKind::InvalidPath);
    EXPECT_EQ(error_of(store_->delete_object(P(path))).kind(), ErrorKind::InvalidPath);
  }
  ASSERT_TRUE(store_->put(P("visible"), Bytes::from_string("x")).has_value());
  auto listed = store_->list_all(Path());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].location.str(), "visible");
  EXPECT_TRUE(store_->list_with_delimiter(Path())->common_prefixes.empty());
  EXPECT_TRUE(store_->list_all(P(".quarn-staging"))->empty());
}

TEST_F(LocalStoreTest, FailedWritesLeaveNoStagingFiles) {
  PutOptions create;
  create.mode = PutMode::create();
  ASSERT_TRUE(store_->put(P("a/file"), Bytes::from_string("x"), create).has_value());
  // Refused create, stale update, a file where a directory must go, a
  // directory where the file must go.
  EXPECT_EQ(error_of(store_->put(P("a/file"), Bytes::from_string("y"), create)).kind(), ErrorKind::AlreadyExists);
  PutOptions stale;
  stale.mode = PutMode::update({"0-0-0", std::nullopt});
  EXPECT_EQ(error_of(store_->put(P("a/file"), Bytes::from_string("y"), stale)).kind(), ErrorKind::Precondition);
  // Neither can ever succeed while the other object stands: no retry repeats them.
  const auto below = store_->put(P("a/file/below"), Bytes::from_string("y"));
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().to_string(), "invalid path [store=local, path=a/file/below]: `a/file` is an object, not a directory");
  for (const PutOptions& options : {PutOptions{}, create}) {
    const auto over = store_->put(P("a"), Bytes::from_string("y"), options);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().to_string(), "invalid path [store=local, path=a]: a directory of other objects is at this path");
  }
  EXPECT_TRUE(staging_leftovers().empty());
  EXPECT_EQ(store_->get(P("a/file"))->body.as_string_view(), "x");

  // Uploads that are aborted, dropped, or completed leave nothing behind.
  {
    auto aborted = store_->put_multipart(P("mp/a"), {});
    ASSERT_TRUE((*aborted)->put_part(Bytes::from_string("1")).has_value());
    ASSERT_TRUE((*aborted)->abort().has_value());
    auto dropped = store_->put_multipart(P("mp/b"), {});
    ASSERT_TRUE((*dropped)->put_part(Bytes::from_string("1")).has_value());
    auto completed = store_->put_multipart(P("mp/c"), {});
    ASSERT_TRUE((*completed)->put_part(Bytes::from_string("1")).has_value());
    ASSERT_TRUE((*completed)->complete().has_value());
    auto blocked = store_->put_multipart(P("a/file/under"), {});
    ASSERT_TRUE((*blocked)->put_part(Bytes::from_string("1")).has_value());
    EXPECT_FALSE((*blocked)->complete().has_value());
  }
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(LocalStoreTest, ForeignFilesAreHandledWithoutHarm) {
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0644), 0);
  fs::create_directories(root_ / "empty/nested");
  std::ofstream(root_ / "bad\x01name") << "x";
  ASSERT_TRUE(store_->put(P("real"), Bytes::from_string("x")).has_value());

  // A FIFO is no object, and opening it must not block.
  EXPECT_EQ(error_of(store_->get(P("fifo"))).kind(), ErrorKind::NotFound);
  auto listed = store_->list_all(Path());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].location.str(), "real");
  // A directory without objects is no prefix.
  auto top = store_->list_with_delimiter(Path());
  ASSERT_TRUE(top.has_value());
  EXPECT_TRUE(top->common_prefixes.empty());
  // A directory is no object.
  EXPECT_EQ(error_of(store_->get(P("empty"))).kind(), ErrorKind::NotFound);
  EXPECT_TRUE(store_->delete_object(P("empty")).has_value());
  EXPECT_TRUE(fs::exists(root_ / "empty/nested"));
}

TEST_F(LocalStoreTest, RewritesOfEqualSizeGetNewETags) {
  // File times come from a coarse clock; the store stamps each write with a
  // fresh time so back-to-back rewrites never share an e-tag.
  std::optional<std::string> previous;
  for (int i = 0; i < 50; ++i) {
    auto put = store_->put(P("etag"), Bytes::from_string(i % 2 ? "aaaa" : "bbbb"));
    ASSERT_TRUE(put.has_value());
    EXPECT_NE(put->e_tag, previous);
    EXPECT_EQ(store_->head(P("etag"))->e_tag, put->e_tag);
    previous = put->e_tag;
  }
}

TEST_F(LocalStoreTest, UpdatesThroughTwoHandlesExcludeEachOther) {
  // Each handle has its own lock file description, so only the flock keeps
  // the compare and the rename of two handles apart. Handle `a` stops while
  // it holds the lock; handle `b` may not wait and must find it taken.
  auto failpoints = std::make_shared<base::FailPointRegistry>();
  auto a = LocalFileSystemStore::open(root_, {.failpoints = failpoints});
  auto b = LocalFileSystemStore::open(root_, {.lock_timeout = base::Duration::zero()});
  ASSERT_TRUE(a.has_value() && b.has_value());
  auto base = store_->put(P("shared"), Bytes::from_string("base"));
  ASSERT_TRUE(base.has_value());
  PutOptions update;
  update.mode = PutMode::update({*base->e_tag, std::nullopt});

  failpoints->pause("local_store_locked", 1);
  std::expected<PutResult, Error> a_put = std::unexpected(Error::generic("test", "not run"));
  std::thread a_thread([&] { a_put = (*a)->put(P("shared"), Bytes::from_string("from a"), update); });
  failpoints->wait_for_paused("local_store_locked", 1);
  auto b_put = (*b)->put(P("shared"), Bytes::from_string("from b"), update);
  auto b_delete = (*b)->delete_object(P("shared"));
  failpoints->disable("local_store_locked");
  a_thread.join();

  ASSERT_FALSE(b_put.has_value());
  EXPECT_EQ(b_put.error().message(), "the store's lock stayed taken by another process for 0 ms");
  ASSERT_FALSE(b_delete.has_value());
  EXPECT_EQ(b_delete.error().message(), "the store's lock stayed taken by another process for 0 ms");
  ASSERT_TRUE(a_put.has_value()) << a_put.error();
  EXPECT_EQ(store_->get(P("shared"))->body.as_string_view(), "from a");
  // Once the lock is free, b sees a's version and its stale update fails.
  auto b_late = (*b)->put(P("shared"), Bytes::from_string("from b"), update);
  EXPECT_EQ(error_kind(b_late), ErrorKind::Precondition);
  EXPECT_TRUE(staging_leftovers().empty());
}

// Another process holds the lock (an flock through a descriptor of its
// own); a write waits on the store's clock until the holder lets go, the
// timeout passes or the owner stops.
TEST_F(LocalStoreTest, LockWaitsEndOnReleaseTimeoutOrStop) {
  enum class End { Release, Timeout, Stop };
  struct Case {
    End end;
    const char* error;  // nullptr: the write lands
  };
  const Case cases[] = {
      {End::Release, nullptr},
      {End::Timeout, "the store's lock stayed taken by another process for 10000 ms"},
      {End::Stop, "stopped while waiting for the store's lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    ASSERT_TRUE(store_->put(P("locked"), Bytes::from_string("old")).has_value());
    int holder = ::open((root_ / LocalFileSystemStore::kStagingDirectory / "lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto clock = std::make_shared<base::ManualClock>();
    std::stop_source stop;
    auto store =
        LocalFileSystemStore::open(root_, {.lock_timeout = std::chrono::seconds(10), .stop = stop.get_token(), .clock = clock});
    ASSERT_TRUE(store.has_value());

    std::expected<PutResult, Error> put = std::unexpected(Error::generic("test", "not run"));
    std::thread writer([&] { put = (*store)->put(P("locked"), Bytes::from_string("new")); });
    clock->wait_for_waiters(1);
    switch (c.end) {
      case End::Release:
        ::flock(holder, LOCK_UN);
        clock->advance(std::chrono::seconds(1));
        break;
      case End::Timeout:
        clock->advance(std::chrono::seconds(10));
        break;
      case End::Stop:
        stop.request_stop();
        break;
    }
    writer.join();
    ::close(holder);
    if (c.error == nullptr) {
      ASSERT_TRUE(put.has_value()) << put.error();
      EXPECT_EQ(store_->get(P("locked"))->body.as_string_view(), "new");
    } else {
      ASSERT_FALSE(put.has_value());
      EXPECT_EQ(put.error().message(), c.error);
      EXPECT_EQ(store_->get(P("locked"))->body.as_string_view(), "old");
    }
    EXPECT_TRUE(staging_leftovers().empty());
  }
}

// A failing fsync or rename fails the write, leaves no staging file and
// keeps the object as it was (absent for a create).
TEST_F(LocalStoreTest, FailedSyncOrRenameKeepsTheOldObject) {
  enum class Write { Overwrite, Update, Create, Multipart };
  const char* points[] = {"local_store_sync_file", "local_store_rename"};
  const Write writes[] = {Write::Overwrite, Write::Update, Write::Create, Write::Multipart};
  auto failpoints = std::make_shared<base::FailPointRegistry>();
  auto store = LocalFileSystemStore::open(root_, {.failpoints = failpoints});
  ASSERT_TRUE(store.has_value());
  int round = 0;
  for (const char* point : points) {
    for (Write write : writes) {
      SCOPED_TRACE(std::string(point) + " " + std::to_string(static_cast<int>(write)));
      Path path = P("dir/object-" + std::to_string(round++));
      std::optional<std::string> e_tag;
      if (write != Write::Create) {
        auto old = (*store)->put(path, Bytes::from_string("old"));
        ASSERT_TRUE(old.has_value());
        e_tag = old->e_tag;
      }
      auto attempt = [&]() -> std::expected<PutResult, Error> {
        PutOptions options;
        switch (write) {
          case Write::Overwrite:
            break;
          case Write::Update:
            options.mode = PutMode::update({*e_tag, std::nullopt});
            break;
          case Write::Create:
            options.mode = PutMode::create();
            break;
          case Write::Multipart: {
            auto upload = (*store)->put_multipart(path, {});
            if (!upload) return std::unexpected(upload.error());
            for (const char* part : {"ne", "w"}) {
              if (auto put = (*upload)->put_part(Bytes::from_string(part)); !put) return std::unexpected(put.error());
            }
            return (*upload)->complete();
          }
        }
        return (*store)->put(path, Bytes::from_string("new"), options);
      };

      failpoints->return_error(point, "injected");
      auto failed = attempt();
      failpoints->disable(point);
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(failed.error().message(), std::string(point) + ": injected");
      EXPECT_TRUE(staging_leftovers().empty());
      auto got = (*store)->get(path);
      if (write == Write::Create) {
        EXPECT_EQ(error_kind(got), ErrorKind::NotFound);
      } else {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->body.as_string_view(), "old");
      }
      // Nothing stays taken: the same write now lands.
      auto landed = attempt();
      ASSERT_TRUE(landed.has_value()) << landed.error();
      EXPECT_EQ((*store)->get(path)->body.as_string_view(), "new");
    }
  }
}

TEST_F(LocalStoreTest, DeleteSyncsTheDirectory) {
  // A removed name is durable only once its directory is synced; a delete
  // that could not sync reports it, and so does its repetition, which finds
  // the object gone but must still sync.
  auto failpoints = std::make_shared<base::FailPointRegistry>();
  auto store = LocalFileSystemStore::open(root_, {.failpoints = failpoints});
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->put(P("dir/gone"), Bytes::from_string("x")).has_value());
  failpoints->return_error("local_store_sync_directory", "injected");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto deleted = (*store)->delete_object(P("dir/gone"));
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message(), "local_store_sync_directory: injected");
  }
  EXPECT_EQ(failpoints->hit_count("local_store_sync_directory"), 2u);
  failpoints->disable("local_store_sync_directory");
  EXPECT_TRUE((*store)->delete_object(P("dir/gone")).has_value());
  EXPECT_EQ(error_kind((*store)->get(P("dir/gone"))), ErrorKind::NotFound);
}

TEST_F(LocalStoreTest, DirectoryCreatedByAnotherWriterIsSyncedBeforeUse) {
  // Another writer creates the directory between this write's look-up and
  // its own mkdir, and has not synced the root yet. The write syncs the root
  // itself before its object goes in: when that sync fails, no object lands.
  auto failpoints = std::make_shared<base::FailPointRegistry>();
  auto store = LocalFileSystemStore::open(root_, {.failpoints = failpoints});
  ASSERT_TRUE(store.has_value());
  failpoints->pause("local_store_create_directory", 1);
  std::expected<PutResult, Error> put = std::unexpected(Error::generic("test", "not run"));
  std::thread writer([&] { put = (*store)->put(P("fresh/object"), Bytes::from_string("x")); });
  failpoints->wait_for_paused("local_store_create_directory", 1);
  fs::create_directory(root_ / "fresh");
  failpoints->return_error("local_store_sync_directory", "injected", 1);
  failpoints->disable("local_store_create_directory");
  writer.join();
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().message(), "local_store_sync_directory: injected");
  EXPECT_EQ(error_kind((*store)->get(P("fresh/object"))), ErrorKind::NotFound);
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(LocalStoreTest, OpenSweepsStagingFilesLeftByACrash) {
  namespace chrono = std::chrono;
  const base::SystemTime now(chrono::seconds(1'800'000'000));
  const fs::path staging = root_ / LocalFileSystemStore::kStagingDirectory;
  // Name, age and whether the sweep removes it: staging files older than
  // the grace period go; younger ones may belong to a live writer; files
  // and directories the store never names so are left alone.
  struct Case {
    const char* name;
    chrono::seconds age;
    bool directory;
    bool swept;
  };
  const Case cases[] = {
      {"4242-0-00000000deadbeef.tmp", chrono::hours(2), false, true},
      {"4242-1-00000000deadbeef.tmp", chrono::seconds(3601), false, true},
      {"4242-2-00000000deadbeef.tmp", chrono::seconds(3599), false, false},
      {"4242-3-00000000deadbeef.tmp", -chrono::hours(1), false, false},
      {"notes", chrono::hours(2), false, false},
      {"old-directory.tmp", chrono::hours(2), true, false},
  };
  for (const Case& c : cases) {
    fs::path file = staging / c.name;
    if (c.directory) {
      fs::create_directory(file);
    } else {
      std::ofstream(file) << std::string(4096, 'p');
    }
    auto mtime = chrono::duration_cast<chrono::nanoseconds>((now - c.age).time_since_epoch());
    struct timespec times[2];
    times[0] = times[1] = {static_cast<time_t>(mtime.count() / 1'000'000'000), static_cast<long>(mtime.count() % 1'000'000'000)};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  auto store = LocalFileSystemStore::open(
      root_, {.staging_grace = chrono::hours(1), .clock = std::make_shared<base::ManualClock>(now)});
  ASSERT_TRUE(store.has_value());
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(staging / c.name), !c.swept) << c.name;
  }
  EXPECT_TRUE(fs::exists(staging / "lock"));
}

TEST_F(LocalStoreTest, SweepTakesMultipartPartsOfAnAbandonedUpload) {
  // Parts are staging files like any other: a store opened after the grace
  // period removes them, and the upload, were its writer still alive, fails
  // to complete instead of storing a partial object.
  auto upload = store_->put_multipart(P("big"), {});
  ASSERT_TRUE(upload.has_value());
  ASSERT_TRUE((*upload)->put_part(Bytes(std::vector<std::uint8_t>(10 << 20, 7))).has_value());
  ASSERT_EQ(staging_leftovers().size(), 1u);
  auto later = std::make_shared<base::ManualClock>(base::SystemClock().now() + std::chrono::hours(2));
  auto reopened = LocalFileSystemStore::open(root_, {.clock = later});
  ASSERT_TRUE(reopened.has_value());
  EXPECT_TRUE(staging_leftovers().empty());
  auto completed = (*upload)->complete();
  ASSERT_FALSE(completed.has_value());
  EXPECT_EQ(error_kind(store_->get(P("big"))), ErrorKind::NotFound);
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(LocalStoreTest, OpenFailsCleanlyOnAFile) {
  std::ofstream(base_ / "plain-file") << "x";
  auto store = LocalFileSystemStore::open(base_ / "plain-file");
  ASSERT_FALSE(store.has_value());
}

}  // namespace
}  // namespace quarn::objstore
