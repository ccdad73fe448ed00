#include "orvane/directory/mmap_directory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/crc32.h"
#include "base/failpoint.h"
#include "directory/call_counter.h"
#include "directory/directory_contract.h"
#include "directory/temp_folder.h"
#include "support/error_of.h"
#include "orvane/directory/file_watcher.h"

namespace orvane::testing {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

MmapDirectory open_folder(const TempFolder& folder,
                          std::shared_ptr<const quarn::base::Clock> clock = std::make_shared<quarn::base::SystemClock>()) {
  auto directory = MmapDirectory::open_folder(folder.str(), std::move(clock));
  if (!directory) throw std::runtime_error(directory.error().to_string());
  return std::move(*directory);
}

void write_file(const Directory& directory, std::string_view path, const Bytes& content) {
  auto writer = directory.open_write(path);
  ASSERT_TRUE(writer) << writer.error().to_string();
  ASSERT_TRUE(writer->write_all(content));
  ASSERT_TRUE(terminate(std::move(*writer)));
}

TEST(MmapDirectory, FulfilsTheDirectoryContract) {
  for (const DirectoryContractCase& c : directory_contract_cases()) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    MmapDirectory directory = open_folder(folder);
    c.check(directory);
  }
}

TEST(MmapDirectory, OpenFolderErrorsCarryTheCallersPath) {
  TempFolder folder;
  { std::ofstream(folder.path() / "plain") << "x"; }
  const std::string missing = folder.str() + "/nothing/here";
  const std::string plain = folder.str() + "/plain";
  const OpenDirectoryError not_there = error_of(MmapDirectory::open_folder(missing));
  ASSERT_TRUE(std::holds_alternative<OpenDirectoryError::DoesNotExist>(not_there.value));
  EXPECT_EQ(std::get<OpenDirectoryError::DoesNotExist>(not_there.value).path, missing);
  const OpenDirectoryError not_folder = error_of(MmapDirectory::open_folder(plain));
  ASSERT_TRUE(std::holds_alternative<OpenDirectoryError::NotADirectory>(not_folder.value));
  EXPECT_EQ(std::get<OpenDirectoryError::NotADirectory>(not_folder.value).path, plain);

  // The root is canonical: "." and links resolved.
  auto dotted = MmapDirectory::open_folder(folder.str() + "/.");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->root_path(), fs::canonical(folder.path()).string());
  EXPECT_EQ(dotted->debug(), "MmapDirectory(\"" + dotted->root_path() + "\")");
}

TEST(MmapDirectory, ReadersOfAFileShareOneMapUntilTheLastViewGoes) {
  TempFolder folder;
  MmapDirectory directory = open_folder(folder);
  write_file(directory, "seg.idx", Bytes(10000, 5));
  auto copy = directory.box_clone();
  {
    auto first = directory.get_file_handle("seg.idx");
    auto second = copy->get_file_handle("seg.idx");
    ASSERT_TRUE(first && second);
    const auto& a = static_cast<const OwnedBytes&>(**first);
    const auto& b = static_cast<const OwnedBytes&>(**second);
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(a.len(), 10000u);
    EXPECT_EQ(directory.num_cached_maps(), 1u);
  }
  EXPECT_EQ(directory.num_cached_maps(), 0u);
  auto again = directory.get_file_handle("seg.idx");
  ASSERT_TRUE(again);
  EXPECT_EQ(directory.num_cached_maps(), 1u);
}

TEST(MmapDirectory, ZeroLengthFilesAreNeverMapped) {
  TempFolder folder;
  MmapDirectory directory = open_folder(folder);
  write_file(directory, "empty", {});
  auto handle = directory.get_file_handle("empty");
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->len(), 0u);
  EXPECT_EQ(directory.num_cached_maps(), 0u);
}

TEST(MmapDirectory, MissingFilesNameTheFullPathOnlyInGetFileHandle) {
  TempFolder folder;
  MmapDirectory directory = open_folder(folder);
  const OpenReadError mapped = error_of(directory.get_file_handle("gone"));
  EXPECT_EQ(std::get<OpenReadError::FileDoesNotExist>(mapped.value).path, directory.root_path() + "/gone");
  const OpenReadError atomic = error_of(directory.atomic_read("gone"));
  EXPECT_EQ(std::get<OpenReadError::FileDoesNotExist>(atomic.value).path, "gone");
}

TEST(MmapDirectory, OpenWriteOfAnExistingFileLeavesItUntouched) {
  TempFolder folder;
  MmapDirectory directory = open_folder(folder);
  write_file(directory, "a", {1, 2, 3});
  const OpenWriteError error = error_of(directory.open_write("a"));
  ASSERT_TRUE(std::holds_alternative<OpenWriteError::FileAlreadyExists>(error.value));
  EXPECT_EQ(std::get<OpenWriteError::FileAlreadyExists>(error.value).path, "a");
  EXPECT_EQ(directory.atomic_read("a").value(), (Bytes{1, 2, 3}));
}

TEST(MmapDirectory, DeletingAMappedFileKeepsItsViewsReadable) {
  TempFolder folder;
  MmapDirectory directory = open_folder(folder);
  write_file(directory, "seg.store", {7, 8, 9});
  auto handle = directory.get_file_handle("seg.store");
  ASSERT_TRUE(handle);
  ASSERT_TRUE(directory.delete_file("seg.store"));
  EXPECT_FALSE(directory.exists("seg.store").value());
  EXPECT_EQ(static_cast<const OwnedBytes&>(**handle).as_slice()[2], 9);
}

TEST(MmapDirectory, AtomicWritesLeaveNoTemporaryFile) {
  TempFolder folder;
  MmapDirectory directory = open_folder(folder);
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{\"a\":1}")));
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{}")));
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"meta.json"});
  EXPECT_EQ(directory.atomic_read("meta.json").value(), bytes_of("{}"));
}

TEST(MmapDirectory, AFailedAtomicWriteKeepsThePreviousContentAndNoTemporaryFile) {
  for (std::string_view point : {kAtomicWriteBeforeSyncFailPoint, kAtomicWriteBeforeRenameFailPoint}) {
    SCOPED_TRACE(point);
    TempFolder folder;
    MmapDirectory directory = open_folder(folder);
    ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("old")));
    quarn::base::process_failpoints().return_error(point, "injected", 1);
    auto failed = directory.atomic_write("meta.json", bytes_of("new content"));
    quarn::base::process_failpoints().disable(point);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "injected");
    EXPECT_EQ(directory.atomic_read("meta.json").value(), bytes_of("old"));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"meta.json"});
  }
}

TEST(MmapDirectory, ConcurrentAtomicReadsSeeWholeVersionsOnly) {
  TempFolder folder;
  MmapDirectory directory = open_folder(folder);
  const Bytes small(10, 'a');
  const Bytes large(200000, 'b');
  ASSERT_TRUE(directory.atomic_write("meta.json", small));
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(directory.atomic_write("meta.json", i % 2 == 0 ? large : small));
    done = true;
  });
  int reads = 0;
  while (!done || reads < 10) {
    auto content = directory.atomic_read("meta.json");
    ASSERT_TRUE(content) << content.error().to_string();
    ASSERT_TRUE(*content == small || *content == large) << "a mixed version of " << content->size() << " bytes";
    ++reads;
  }
  writer.join();
}

TEST(MmapDirectory, NothingLeavesTheFolder) {
  TempFolder folder;
  fs::create_directories(folder.path() / "index");
  { std::ofstream(folder.path() / "outside") << "secret"; }
  fs::create_symlink(folder.path() / "outside", folder.path() / "index" / "link");
  auto directory = MmapDirectory::open_folder((folder.path() / "index").string());
  ASSERT_TRUE(directory);
  EXPECT_FALSE(directory->get_file_handle("link"));
  EXPECT_FALSE(directory->atomic_read("link"));
  EXPECT_FALSE(directory->get_file_handle("../outside"));
  EXPECT_FALSE(directory->delete_file("../outside"));
  EXPECT_FALSE(directory->acquire_lock(Lock{"../outside", false}));
  EXPECT_TRUE(fs::exists(folder.path() / "outside"));
}

TEST(MmapDirectory, WriterLockIsBusyAcrossCopiesAndStaysOnDisk) {
  TempFolder folder;
  MmapDirectory directory = open_folder(folder);
  auto copy = directory.box_clone();
  {
    auto held = directory.acquire_lock(INDEX_WRITER_LOCK);
    ASSERT_TRUE(held);
    EXPECT_TRUE(error_of(copy->acquire_lock(INDEX_WRITER_LOCK)).is_busy());
  }
  EXPECT_TRUE(copy->acquire_lock(INDEX_WRITER_LOCK));
  EXPECT_TRUE(fs::exists(folder.path() / ".orvane-writer.lock"));
}

TEST(MmapDirectory, WriterLockIsBusyForAnotherProcess) {
  TempFolder folder;
  MmapDirectory directory = open_folder(folder);
  auto held = directory.acquire_lock(INDEX_WRITER_LOCK);
  ASSERT_TRUE(held);
  auto child_sees_busy = [&]() {
    const pid_t child = ::fork();
    if (child == 0) {
      auto again = MmapDirectory::open_folder(folder.str());
      if (!again) ::_exit(2);
      auto lock = again->acquire_lock(INDEX_WRITER_LOCK);
      ::_exit(lock ? 0 : (lock.error().is_busy() ? 1 : 3));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(child_sees_busy(), 1);
  { DirectoryLock released = std::move(*held); }
  EXPECT_EQ(child_sees_busy(), 0);
}

TEST(MmapDirectory, BlockingMetaLockWaitsForTheHolder) {
  TempFolder folder;
  MmapDirectory directory = open_folder(folder);
  auto held = directory.acquire_lock(META_LOCK);
  ASSERT_TRUE(held);
  std::atomic<bool> released = false;
  std::atomic<bool> acquired_after_release = false;
  std::thread waiter([&] {
    auto copy = directory.box_clone();
    auto lock = copy->acquire_lock(META_LOCK);
    acquired_after_release = lock.has_value() && released.load();
  });
  released = true;
  { DirectoryLock release = std::move(*held); }
  waiter.join();
  EXPECT_TRUE(acquired_after_release);
}

// ---------------------------------------------------------------------------
// The meta.json watcher.

TEST(FileWatcher, ChecksumIgnoresLineEndsAndWhereLinesBreak) {
  const auto base = meta_file_checksum("{\"a\": 1,\n\"b\": 2}\n");
  ASSERT_TRUE(base);
  for (std::string_view same : {"{\"a\": 1,\r\n\"b\": 2}\r\n", "{\"a\": 1,\"b\": 2}", "{\"a\": 1,\n\n\"b\": 2}"}) {
    EXPECT_EQ(meta_file_checksum(same), base) << same;
  }
  EXPECT_EQ(meta_file_checksum("x\n"), quarn::base::crc32(bytes_of("x")));
  EXPECT_NE(meta_file_checksum("{\"a\": 1,\r\"b\": 2}"), base);  // a lone CR is content
  EXPECT_EQ(meta_file_checksum("\xff"), std::nullopt);
}

struct WatchFixture {
  TempFolder folder;
  std::shared_ptr<quarn::base::ManualClock> clock = std::make_shared<quarn::base::ManualClock>();
  std::optional<MmapDirectory> directory{open_folder(folder, clock)};

  // One more poll of the watcher: it is parked, the clock moves 500 ms, and
  // it is parked again after polling (and after any notification).
  void poll() {
    clock->wait_for_waiters(1);
    clock->advance(kMetaFilePollingInterval);
    clock->wait_for_waiters(1);
  }
  void write_meta(std::string_view text) { ASSERT_TRUE(directory->atomic_write("meta.json", bytes_of(text))); }
};

TEST(FileWatcher, FirstPollNotifiesThenOnlyRealChangesDo) {
  WatchFixture f;
  f.write_meta("{\"opstamp\": 1}\n");
  CallCounter a, b;
  auto ha = f.directory->watch([&] { a.bump(); });
  auto hb = f.directory->watch([&] { b.bump(); });
  ASSERT_TRUE(ha && hb);
  a.wait_for(1);
  f.poll();
  EXPECT_EQ(a.value(), 1);
  // The first poll may have run before the second subscription.
  const int b_first = b.value();

  f.write_meta("{\"opstamp\": 1}\n");  // same content
  f.poll();
  f.write_meta("{\"opstamp\": 1}\r\n");  // only the line end differs
  f.poll();
  EXPECT_EQ(a.value(), 1);

  f.write_meta("{\"opstamp\": 2}\n");
  f.poll();
  EXPECT_EQ(a.value(), 2);
  EXPECT_EQ(b.value(), b_first + 1);
}

TEST(FileWatcher, MissingFileNotifiesNothingUntilItExists) {
  WatchFixture f;
  CallCounter calls;
  auto handle = f.directory->watch([&] { calls.bump(); });
  ASSERT_TRUE(handle);
  f.poll();
  f.poll();
  EXPECT_EQ(calls.value(), 0);
  f.write_meta("{}");
  f.poll();
  EXPECT_EQ(calls.value(), 1);
}

TEST(FileWatcher, DroppedHandlesAreNoLongerCalled) {
  WatchFixture f;
  f.write_meta("1");
  CallCounter kept, dropped;
  auto keep = f.directory->watch([&] { kept.bump(); });
  std::optional<Result<WatchHandle>> drop = f.directory->watch([&] { dropped.bump(); });
  kept.wait_for(1);
  f.poll();
  const int dropped_before = dropped.value();
  drop.reset();
  f.write_meta("2");
  f.poll();
  EXPECT_EQ(kept.value(), 2);
  EXPECT_EQ(dropped.value(), dropped_before);
}

TEST(FileWatcher, DroppingTheLastCopyStopsPolling) {
  WatchFixture f;
  f.write_meta("1");
  CallCounter calls;
  auto handle = f.directory->watch([&] { calls.bump(); });
  calls.wait_for(1);
  f.clock->wait_for_waiters(1);
  f.directory.reset();
  // The stop wakes the watcher from its wait; it leaves without parking
  // again, so no time on the clock is needed.
  f.clock->advance(std::chrono::hours(1));
  EXPECT_EQ(calls.value(), 1);
}

}  // namespace
}  // namespace orvane::testing
