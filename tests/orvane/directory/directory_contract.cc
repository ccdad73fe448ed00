#include "directory/directory_contract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

void write_file(const Directory& directory, std::string_view path, const Bytes& content) {
  auto writer = directory.open_write(path);
  ASSERT_TRUE(writer) << writer.error().to_string();
  ASSERT_TRUE(writer->write_all(content));
  ASSERT_TRUE(terminate(std::move(*writer)));
}

Bytes read_file(const Directory& directory, std::string_view path) {
  auto slice = directory.open_read(path);
  EXPECT_TRUE(slice) << (slice ? "" : slice.error().to_string());
  if (!slice) return {};
  auto bytes = slice->read_bytes();
  EXPECT_TRUE(bytes);
  return {bytes->as_slice().begin(), bytes->as_slice().end()};
}

void write_then_read(Directory& directory) {
  const Bytes content(20000, 7);  // more than one buffer
  write_file(directory, "seg.idx", content);
  EXPECT_EQ(read_file(directory, "seg.idx"), content);
  EXPECT_EQ(directory.atomic_read("seg.idx").value(), content);
  EXPECT_TRUE(directory.exists("seg.idx").value());
  auto handle = directory.get_file_handle("seg.idx");
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->len(), content.size());
}

void write_once(Directory& directory) {
  write_file(directory, "a", {1});
  auto again = directory.open_write("a");
  ASSERT_FALSE(again);
  ASSERT_TRUE(std::holds_alternative<OpenWriteError::FileAlreadyExists>(again.error().value));
  EXPECT_EQ(std::get<OpenWriteError::FileAlreadyExists>(again.error().value).path, "a");
  EXPECT_EQ(read_file(directory, "a"), Bytes{1});
}

void copies_share_files(Directory& directory) {
  auto copy = directory.box_clone();
  write_file(*copy, "shared", {4, 2});
  EXPECT_EQ(read_file(directory, "shared"), (Bytes{4, 2}));
  ASSERT_TRUE(copy->delete_file("shared"));
  EXPECT_FALSE(directory.exists("shared").value());
  ASSERT_TRUE(directory.atomic_write("meta.json", Bytes{'{', '}'}));
  EXPECT_EQ(copy->atomic_read("meta.json").value(), (Bytes{'{', '}'}));
}

void missing_file_errors(Directory& directory) {
  auto read = directory.open_read("missing");
  ASSERT_FALSE(read);
  ASSERT_TRUE(std::holds_alternative<OpenReadError::FileDoesNotExist>(read.error().value));
  EXPECT_TRUE(std::get<OpenReadError::FileDoesNotExist>(read.error().value).path.ends_with("missing"));
  auto atomic = directory.atomic_read("missing");
  ASSERT_FALSE(atomic);
  ASSERT_TRUE(std::holds_alternative<OpenReadError::FileDoesNotExist>(atomic.error().value));
  EXPECT_EQ(std::get<OpenReadError::FileDoesNotExist>(atomic.error().value).path, "missing");
  auto deleted = directory.delete_file("missing");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(std::holds_alternative<DeleteError::FileDoesNotExist>(deleted.error().value));
  EXPECT_FALSE(directory.exists("missing").value());
}

void zero_length_file(Directory& directory) {
  write_file(directory, "empty", {});
  auto slice = directory.open_read("empty");
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->num_bytes(), 0u);
}

void atomic_write_replaces(Directory& directory) {
  ASSERT_TRUE(directory.atomic_write("meta.json", Bytes(100, 1)));
  ASSERT_TRUE(directory.atomic_write("meta.json", Bytes{2}));
  EXPECT_EQ(directory.atomic_read("meta.json").value(), Bytes{2});
  ASSERT_TRUE(directory.sync_directory());
}

void lock_busy_then_free(Directory& directory) {
  auto copy = directory.box_clone();
  {
    auto held = directory.acquire_lock(INDEX_WRITER_LOCK);
    ASSERT_TRUE(held);
    auto busy = copy->acquire_lock(INDEX_WRITER_LOCK);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().is_busy());
    // Another lock file is independent.
    EXPECT_TRUE(directory.acquire_lock(META_LOCK));
  }
  EXPECT_TRUE(copy->acquire_lock(INDEX_WRITER_LOCK));
}

void blocking_lock_waits_for_release(Directory& directory) {
  auto held = directory.acquire_lock(META_LOCK);
  ASSERT_TRUE(held);
  std::atomic<bool> acquired = false;
  std::thread waiter([&] {
    auto lock = directory.acquire_lock(META_LOCK);
    acquired = lock.has_value();
  });
  { auto release = std::move(*held); }
  waiter.join();
  EXPECT_TRUE(acquired);
}

void only_plain_file_names(Directory& directory) {
  for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                std::string_view("a/b"), std::string_view("/abs"), std::string_view("a\0b", 3)}) {
    SCOPED_TRACE(std::string(name));
    auto write = directory.open_write(name);
    ASSERT_FALSE(write);
    ASSERT_TRUE(std::holds_alternative<OpenWriteError::IoError>(write.error().value));
    EXPECT_EQ(std::get<OpenWriteError::IoError>(write.error().value).io_error->kind(), IoErrorKind::InvalidInput);
    auto atomic = directory.atomic_write(name, Bytes{1});
    ASSERT_FALSE(atomic);
    EXPECT_EQ(atomic.error().kind(), IoErrorKind::InvalidInput);
    EXPECT_FALSE(directory.open_read(name));
    EXPECT_FALSE(directory.exists(name));
    EXPECT_FALSE(directory.delete_file(name));
  }
}

}  // namespace

const std::vector<DirectoryContractCase>& directory_contract_cases() {
  static const std::vector<DirectoryContractCase> cases = {
      {"a written file reads back", write_then_read},
      {"files are written once", write_once},
      {"copies share files", copies_share_files},
      {"missing files", missing_file_errors},
      {"a zero-length file", zero_length_file},
      {"atomic writes replace the content", atomic_write_replaces},
      {"a lock is busy, then free", lock_busy_then_free},
      {"a blocking lock waits for its release", blocking_lock_waits_for_release},
      {"only plain file names", only_plain_file_names},
  };
  return cases;
}

}  // namespace orvane::testing
