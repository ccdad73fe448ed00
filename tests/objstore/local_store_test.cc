// What only the local-directory store must show: paths cannot leave the
// root, failed writes leave no staging file, and files it did not write are
// handled without harm.

#include "objstore/local_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

namespace quarn::objstore {
namespace {

namespace fs = std::filesystem;
using base::Bytes;

Path P(std::string_view text) { return *Path::parse(text); }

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
  EXPECT_EQ(store_->delete_object(P("escape-dir/secret")).error().kind(), ErrorKind::InvalidPath);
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
    EXPECT_EQ(store_->get(P(path)).error().kind(), ErrorKind::InvalidPath);
    EXPECT_EQ(store_->put(P(path), Bytes::from_string("x")).error().kind(), ErrorKind::InvalidPath);
    EXPECT_EQ(store_->delete_object(P(path)).error().kind(), ErrorKind::InvalidPath);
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
  EXPECT_EQ(store_->put(P("a/file"), Bytes::from_string("y"), create).error().kind(), ErrorKind::AlreadyExists);
  PutOptions stale;
  stale.mode = PutMode::update({"0-0-0", std::nullopt});
  EXPECT_EQ(store_->put(P("a/file"), Bytes::from_string("y"), stale).error().kind(), ErrorKind::Precondition);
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
  EXPECT_EQ(store_->get(P("fifo")).error().kind(), ErrorKind::NotFound);
  auto listed = store_->list_all(Path());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].location.str(), "real");
  // A directory without objects is no prefix.
  auto top = store_->list_with_delimiter(Path());
  ASSERT_TRUE(top.has_value());
  EXPECT_TRUE(top->common_prefixes.empty());
  // A directory is no object.
  EXPECT_EQ(store_->get(P("empty")).error().kind(), ErrorKind::NotFound);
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
  // the compare and the rename of two handles apart.
  auto other = LocalFileSystemStore::open(root_);
  ASSERT_TRUE(other.has_value());
  std::shared_ptr<LocalFileSystemStore> handles[2] = {store_, *other};
  for (int round = 0; round < 20; ++round) {
    Path path = P("shared/" + std::to_string(round));
    auto base = store_->put(path, Bytes::from_string("base"));
    ASSERT_TRUE(base.has_value());
    PutOptions update;
    update.mode = PutMode::update({*base->e_tag, std::nullopt});
    std::latch start(2);
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        if (handles[t]->put(path, Bytes::from_string("upd" + std::to_string(t)), update)) ++wins;
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
  }
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(LocalStoreTest, OpenFailsCleanlyOnAFile) {
  std::ofstream(base_ / "plain-file") << "x";
  auto store = LocalFileSystemStore::open(base_ / "plain-file");
  ASSERT_FALSE(store.has_value());
}

}  // namespace
}  // namespace quarn::objstore
