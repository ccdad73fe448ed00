#include "orvane/index/index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "directory/temp_folder.h"
#include "index/index_helpers.h"
#include "orvane/directory/mmap_directory.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using quarn::testing_support::error_of;
using index_testing::small_schema;
using testing::TempFolder;
namespace fs = std::filesystem;

std::unique_ptr<Directory> folder_directory(const TempFolder& folder) {
  auto directory = MmapDirectory::open_folder(folder.str());
  if (!directory) throw std::runtime_error(directory.error().to_string());
  return directory->box_clone();
}

// As a new user would: create, look at the folder, reopen, look at the index.
TEST(Index, CreateListReopen) {
  TempFolder folder;
  auto created = Index::create_in_dir(folder.str(), small_schema());
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{".managed.json", "meta.json"}));
  EXPECT_TRUE(Index::exists(*folder_directory(folder)).value());

  auto opened = Index::open(folder_directory(folder));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->schema(), small_schema());
  EXPECT_EQ(opened->settings(), IndexSettings{});
  auto meta = opened->load_metas();
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->segments.empty());
  EXPECT_EQ(meta->opstamp, 0u);
  EXPECT_EQ(meta->payload, std::nullopt);
  EXPECT_TRUE(opened->searchable_segments()->empty());
  EXPECT_TRUE(opened->tokenizers().get("default"));
  EXPECT_TRUE(opened->fast_field_tokenizers().get("raw"));
}

TEST(Index, CreateRefusesExistingIndexesAndMissingFolders) {
  TempFolder folder;
  ASSERT_TRUE(Index::create_in_dir(folder.str(), small_schema()));
  const auto before = fs::last_write_time(folder.path() / "meta.json");
  const OrvaneError again = error_of(Index::create_in_dir(folder.str(), Schema()));
  EXPECT_EQ(again.kind(), OrvaneError::Kind::IndexAlreadyExists);
  EXPECT_EQ(fs::last_write_time(folder.path() / "meta.json"), before);
  EXPECT_EQ(Index::open(folder_directory(folder))->schema(), small_schema());

  const OrvaneError missing = error_of(Index::create_in_dir(folder.str() + "/absent", small_schema()));
  EXPECT_EQ(missing.kind(), OrvaneError::Kind::OpenDirectoryError);
}

TEST(Index, OpenWithoutMetaJsonIsAMissingFile) {
  TempFolder folder;
  const OrvaneError error = error_of(Index::open(folder_directory(folder)));
  ASSERT_EQ(error.kind(), OrvaneError::Kind::OpenReadError);
  EXPECT_TRUE(std::holds_alternative<OpenReadError::FileDoesNotExist>(error.get<OpenReadError>()->value));
}

TEST(Index, WriterBudgetPerThreadBoundaries) {
  TempFolder folder;
  const Index index = Index::create_in_dir(folder.str(), small_schema()).value();
  const std::string too_small = "An invalid argument was passed: 'The memory arena in bytes per thread needs to be at least 15000000.'";
  const std::string too_large = "An invalid argument was passed: 'The memory arena in bytes per thread cannot exceed 4293967295'";
  struct Case {
    std::size_t threads;
    std::size_t budget;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {1, 15000000, ""},          {1, 14999999, too_small}, {2, 29999999, too_small}, {2, 30000000, ""},
      {1, 4293967295, too_large}, {1, 4293967294, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.threads) + " threads, " + ::testing::PrintToString(c.budget));
    auto start = index.start_writer(c.threads, c.budget);
    if (c.error.empty()) {
      ASSERT_TRUE(start) << start.error().to_string();
      EXPECT_EQ(start->memory_budget_per_thread, c.budget / c.threads);
    } else {
      EXPECT_EQ(error_of(start).to_string(), c.error);
    }
  }
  EXPECT_EQ(error_of(index.start_writer(0, 15000000)).kind(), OrvaneError::Kind::InvalidArgument);
  // Every rejected call let go of the lock.
  EXPECT_TRUE(index.start_writer(1, 15000000));
}

TEST(Index, OneWriterAtATime) {
  TempFolder folder;
  const Index index = Index::create_in_dir(folder.str(), small_schema()).value();
  const Index other = Index::open(folder_directory(folder)).value();
  std::optional<Result<IndexWriterStart>> first = index.start_writer(1, 15000000);
  ASSERT_TRUE(*first);
  const OrvaneError busy = error_of(other.start_writer(1, 15000000));
  EXPECT_EQ(busy.to_string(),
            "Failed to acquire Lockfile: LockBusy. Some(\"Failed to acquire index lock. If you are using a regular "
            "directory, this means there is already an `IndexWriter` working on this `Directory`, in this process or "
            "in a different process.\")");
  first.reset();
  EXPECT_TRUE(other.start_writer(1, 15000000));
}

TEST(Index, NewSegmentsAndCommitsSeenThroughOtherHandles) {
  TempFolder folder;
  const Index index = Index::create_in_dir(folder.str(), small_schema()).value();
  const Index reader = Index::open(folder_directory(folder)).value();
  const Segment a = index.new_segment();
  const Segment b = index.new_segment();
  EXPECT_NE(a.id(), b.id());
  for (const Segment& s : {a, b}) {
    EXPECT_EQ(s.meta().max_doc(), 0u);
    EXPECT_FALSE(s.meta().delete_opstamp());
  }
  EXPECT_EQ(index.inventory().all().size(), 2u);

  const Segment finished = a.with_max_doc(12);
  IndexMeta meta = index.load_metas().value();
  meta.segments.push_back(finished.meta());
  meta.opstamp = 5;
  ASSERT_TRUE(save_metas(meta, index.directory()));
  const auto seen = reader.searchable_segment_metas();
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].id(), a.id());
  EXPECT_EQ((*seen)[0].max_doc(), 12u);
  // The metas the reader loaded live in the reader's inventory.
  EXPECT_EQ(reader.inventory().all().size(), 1u);
}

TEST(Index, SegmentFilesAreCheckedWhenOpened) {
  TempFolder folder;
  const Index index = Index::create_in_dir(folder.str(), small_schema()).value();
  const Segment segment = index.new_segment();
  const std::string path = segment.meta().relative_path(SegmentFileKind::Terms);
  auto writer = index.directory().open_write(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_all(std::vector<std::uint8_t>{1, 2, 3, 4}));
  ASSERT_TRUE(terminate(std::move(*writer)));
  auto payload = segment.open_read(SegmentFileKind::Terms);
  ASSERT_TRUE(payload) << payload.error().to_string();
  EXPECT_EQ(payload->num_bytes(), 4u);
  EXPECT_TRUE(std::holds_alternative<OpenReadError::FileDoesNotExist>(
      error_of(segment.open_read(SegmentFileKind::Store)).value));

  // Flip one payload byte on disk; a fresh handle (a new registry) maps the
  // file and finds the checksum wrong.
  {
    std::fstream file(folder.path() / path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1);
    file.put(static_cast<char>(0x7f));
  }
  const Index reopened = Index::open(folder_directory(folder)).value();
  const OpenReadError flipped = error_of(reopened.segment(segment.meta()).open_read(SegmentFileKind::Terms));
  ASSERT_TRUE(std::holds_alternative<OpenReadError::IoError>(flipped.value));
  EXPECT_EQ(std::get<OpenReadError::IoError>(flipped.value).io_error->kind(), IoErrorKind::InvalidData);
}

TEST(Index, CopiesShareRegistriesUntilOneIsReplaced) {
  TempFolder folder;
  Index index = Index::create_in_dir(folder.str(), small_schema()).value();
  const Index copy = index;
  TokenizerManager shared = index.tokenizers();
  shared.register_analyzer("custom", default_analyzer());
  EXPECT_TRUE(copy.tokenizers().get("custom"));
  index.set_tokenizers(TokenizerManager());
  EXPECT_FALSE(index.tokenizers().get("default"));
  EXPECT_TRUE(copy.tokenizers().get("default"));
}

TEST(IndexBuilder, NeedsASchema) {
  IndexBuilder builder;
  EXPECT_EQ(error_of(builder.validate()).to_string(), "An invalid argument was passed: 'no schema passed'");
  EXPECT_EQ(error_of(builder.get_expect_schema()).to_string(),
            "Missing required index builder argument when open/create index: 'schema'");
  builder.schema(small_schema());
  EXPECT_TRUE(builder.validate());
  EXPECT_EQ(builder.get_expect_schema().value(), small_schema());
  EXPECT_EQ(builder.settings(), IndexSettings{});
}

}  // namespace
}  // namespace orvane
