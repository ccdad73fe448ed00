#include "orvane/directory/managed_directory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "directory/ram_directory.h"
#include "directory/spy_directory.h"
#include "directory/temp_folder.h"
#include "support/error_of.h"
#include "orvane/directory/footer.h"
#include "orvane/directory/mmap_directory.h"
#include "support/python_oracle.h"

namespace orvane::testing {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

struct Fixture {
  RamDirectory storage;
  SpyDirectory* spy = nullptr;
  std::optional<ManagedDirectory> managed;

  Fixture() { rewrap(); }
  void rewrap() {
    auto owned = std::make_unique<SpyDirectory>(storage.box_clone());
    spy = owned.get();
    auto wrapped = ManagedDirectory::wrap(std::move(owned));
    ASSERT_TRUE(wrapped) << wrapped.error().to_string();
    managed.emplace(std::move(*wrapped));
  }
};

void write_component(const Directory& directory, std::string_view path, const Bytes& payload) {
  auto writer = directory.open_write(path);
  ASSERT_TRUE(writer) << writer.error().to_string();
  ASSERT_TRUE(writer->write_all(payload));
  ASSERT_TRUE(terminate(std::move(*writer)));
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ManagedDirectory, WrappingWithoutManagedFileStartsEmptyAndWritesNothing) {
  Fixture f;
  EXPECT_TRUE(f.managed->managed_paths().empty());
  EXPECT_EQ(f.spy->atomic_writes(MANAGED_FILEPATH), 0);
  EXPECT_EQ(f.spy->syncs(), 0);
  EXPECT_FALSE(f.storage.exists(MANAGED_FILEPATH).value());
}

TEST(ManagedDirectory, ManagedFileThatIsNotAnArrayOfNamesIsDataCorruption) {
  for (std::string_view content : {"{}", "not json", "[1]", "[\"a\"", "[\"a\"] x"}) {
    SCOPED_TRACE(content);
    RamDirectory storage;
    ASSERT_TRUE(storage.atomic_write(MANAGED_FILEPATH, bytes_of(content)));
    auto wrapped = ManagedDirectory::wrap(storage.box_clone());
    const OrvaneError error = error_of(wrapped);
    EXPECT_EQ(error.kind(), OrvaneError::Kind::DataCorruption);
    EXPECT_TRUE(error.to_string().starts_with(
        "Data corrupted: 'Data corruption (in file `\".managed.json\"`): Managed file cannot be deserialized: "))
        << error.to_string();
    EXPECT_TRUE(error.to_string().ends_with(". .'")) << error.to_string();
  }
}

TEST(ManagedDirectory, TwoNewFilesSaveTheRegistryTwiceAndSyncOnce) {
  Fixture f;
  write_component(*f.managed, "a.idx", {1, 2});
  EXPECT_EQ(f.spy->atomic_writes(MANAGED_FILEPATH), 1);
  EXPECT_EQ(f.spy->syncs(), 1);
  write_component(*f.managed, "b.term", {3});
  EXPECT_EQ(f.spy->atomic_writes(MANAGED_FILEPATH), 2);
  EXPECT_EQ(f.spy->syncs(), 1);

  const std::string content = text_of(f.storage.atomic_read(MANAGED_FILEPATH).value());
  ASSERT_TRUE(content.ends_with("]\n"));
  EXPECT_EQ(content.find(' '), std::string::npos) << "compact JSON";
  // Python's json reads the registry as a list of the two names.
  EXPECT_EQ(quarn::testing::run_python_code("import json,sys\nprint(sorted(json.load(sys.stdin)))", content),
            "['a.idx', 'b.term']\n");
}

TEST(ManagedDirectory, DotNamesAreNotManagedMetaJsonIsAndNamesAreSavedOnce) {
  Fixture f;
  ASSERT_TRUE(f.managed->atomic_write(".orvane-writer.lock", bytes_of("")));
  ASSERT_TRUE(f.managed->atomic_write(".tmpABCDEF", bytes_of("x")));
  EXPECT_EQ(f.spy->atomic_writes(MANAGED_FILEPATH), 0);
  ASSERT_TRUE(f.managed->atomic_write("meta.json", bytes_of("{}")));
  EXPECT_EQ(f.managed->managed_paths(), std::vector<std::string>{"meta.json"});
  EXPECT_EQ(f.spy->atomic_writes(MANAGED_FILEPATH), 1);

  write_component(*f.managed, "seg.store", {1});
  ASSERT_TRUE(f.managed->delete_file("seg.store"));
  EXPECT_EQ(sorted(f.managed->managed_paths()), (std::vector<std::string>{"meta.json", "seg.store"}));
  write_component(*f.managed, "seg.store", {2});
  EXPECT_EQ(f.spy->atomic_writes(MANAGED_FILEPATH), 2);
}

TEST(ManagedDirectory, FailedRegistrationCreatesNoFile) {
  Fixture f;
  f.spy->state().fail_atomic_write = true;
  auto writer = f.managed->open_write("seg.idx");
  const OpenWriteError error = error_of(writer);
  ASSERT_TRUE(std::holds_alternative<OpenWriteError::IoError>(error.value));
  EXPECT_EQ(std::get<OpenWriteError::IoError>(error.value).filepath, "seg.idx");
  EXPECT_FALSE(f.storage.exists("seg.idx").value());
  EXPECT_FALSE(f.managed->atomic_write("meta.json", bytes_of("{}")));
  EXPECT_FALSE(f.storage.exists("meta.json").value());
}

// A name that is not UTF-8 cannot be saved in the registry; it is refused
// before it enters it, so later registrations still save.
TEST(ManagedDirectory, NamesThatAreNotUtf8AreRefused) {
  Fixture f;
  const OpenWriteError error = error_of(f.managed->open_write("seg\xff.idx"));
  ASSERT_TRUE(std::holds_alternative<OpenWriteError::IoError>(error.value));
  EXPECT_EQ(std::get<OpenWriteError::IoError>(error.value).io_error->message(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(f.storage.exists("seg\xff.idx").value());
  write_component(*f.managed, "seg.idx", {1});
  EXPECT_EQ(f.managed->managed_paths(), std::vector<std::string>{"seg.idx"});
  EXPECT_EQ(f.spy->atomic_writes(MANAGED_FILEPATH), 1);
}

TEST(ManagedDirectory, WritesEndWithTheFooterAndReadsCutItOff) {
  Fixture f;
  write_component(*f.managed, "seg.idx", bytes_of("abc"));  // CRC-32 891568578, nine digits
  const Bytes raw = f.storage.atomic_read("seg.idx").value();
  ASSERT_EQ(raw.size(), 96u);  // 3 payload bytes, an 85-byte record, length and magic
  EXPECT_EQ(text_of(Bytes(raw.begin() + 3, raw.end() - 8)),
            R"({"version":{"major":0,"minor":26,"patch":1,"index_format_version":7},"crc":891568578})");
  EXPECT_EQ(Bytes(raw.end() - 4, raw.end()), (Bytes{0x39, 0x05, 0, 0}));
  auto payload = f.managed->open_read("seg.idx");
  ASSERT_TRUE(payload) << payload.error().to_string();
  EXPECT_EQ(payload->read_bytes()->as_slice().size(), 3u);
  auto handle = f.managed->get_file_handle("seg.idx");
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->len(), 3u);
}

// A whole component file with `payload` and a hand-made footer record.
Bytes component_file(const Bytes& payload, const std::string& record) {
  Bytes file = payload;
  file.insert(file.end(), record.begin(), record.end());
  const auto n = static_cast<std::uint32_t>(record.size());
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  for (std::uint8_t b : {0x39, 0x05, 0x00, 0x00}) file.push_back(b);
  return file;
}

void put_file(const Directory& storage, std::string_view path, const Bytes& content) {
  auto writer = storage.open_write(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_all(content));
  ASSERT_TRUE(terminate(std::move(*writer)));
}

TEST(ManagedDirectory, OpenReadRefusesBadFooters) {
  Fixture f;
  const Bytes payload{1, 2, 3};
  const std::uint32_t crc = quarn::base::crc32(payload);
  auto record = [&](int format, std::uint32_t checksum) {
    return fmt::format(R"({{"version":{{"major":0,"minor":26,"patch":1,"index_format_version":{}}},"crc":{}}})",
                       format, checksum);
  };
  put_file(f.storage, "format8", component_file(payload, record(8, crc)));
  put_file(f.storage, "format4", component_file(payload, record(4, crc)));
  put_file(f.storage, "nofooter", Bytes(16, 0xAB));
  put_file(f.storage, "flipped", component_file({1, 2, 4}, record(7, crc)));

  EXPECT_TRUE(std::holds_alternative<OpenReadError::IncompatibleIndex>(error_of(f.managed->open_read("format8")).value));
  EXPECT_TRUE(f.managed->open_read("format4"));

  const OpenReadError no_footer = error_of(f.managed->open_read("nofooter"));
  ASSERT_TRUE(std::holds_alternative<OpenReadError::IoError>(no_footer.value));
  EXPECT_TRUE(std::get<OpenReadError::IoError>(no_footer.value).io_error->message().starts_with("Footer magic byte mismatch"));

  // The payload is in memory, so its checksum is checked.
  const OpenReadError flipped = error_of(f.managed->open_read("flipped"));
  ASSERT_TRUE(std::holds_alternative<OpenReadError::IoError>(flipped.value));
  const auto& io = std::get<OpenReadError::IoError>(flipped.value);
  EXPECT_EQ(io.filepath, "flipped");
  EXPECT_EQ(io.io_error->kind(), IoErrorKind::InvalidData);
  EXPECT_FALSE(f.managed->validate_checksum("flipped"));
  EXPECT_TRUE(f.managed->validate_checksum("format4"));
  EXPECT_TRUE(std::holds_alternative<OpenReadError::FileDoesNotExist>(error_of(f.managed->open_read("absent")).value));
}

// The checksum is checked once per name; a file written again under a
// deleted name is checked afresh.
TEST(ManagedDirectory, ARewrittenFileIsCheckedAgain) {
  Fixture f;
  write_component(*f.managed, "seg.del", {1, 2, 3});
  ASSERT_TRUE(f.managed->open_read("seg.del"));
  Bytes corrupt = f.storage.atomic_read("seg.del").value();
  corrupt[0] ^= 0xff;
  ASSERT_TRUE(f.managed->delete_file("seg.del"));
  put_file(f.storage, "seg.del", corrupt);
  EXPECT_FALSE(f.managed->open_read("seg.del"));
}

TEST(ManagedDirectory, CopiesShareTheRegistryASecondWrapLoadsItsOwn) {
  Fixture f;
  ManagedDirectory copy = *f.managed;
  write_component(copy, "x.pos", {1});
  EXPECT_EQ(f.managed->managed_paths(), std::vector<std::string>{"x.pos"});
  auto boxed = f.managed->box_clone();
  write_component(*boxed, "y.pos", {1});
  EXPECT_EQ(f.managed->managed_paths().size(), 2u);

  auto other = ManagedDirectory::wrap(f.storage.box_clone());
  ASSERT_TRUE(other);
  write_component(*other, "z.pos", {1});
  EXPECT_EQ(f.managed->managed_paths().size(), 2u);
  EXPECT_EQ(other->managed_paths().size(), 3u);
  EXPECT_TRUE(f.managed->debug().starts_with("ManagedDirectory { directory: SpyDirectory(RamDirectory), "
                                             "meta_informations: MetaInformation { managed_paths: {"));
}

TEST(ManagedDirectory, GarbageCollectionWithEveryFileLivingDeletesNothing) {
  Fixture f;
  write_component(*f.managed, "a.idx", {1});
  write_component(*f.managed, "b.idx", {1});
  const int saves = f.spy->atomic_writes(MANAGED_FILEPATH);
  auto result = f.managed->garbage_collect([] { return std::unordered_set<std::string>{"a.idx", "b.idx"}; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->deleted_files.empty());
  EXPECT_TRUE(result->failed_to_delete_files.empty());
  EXPECT_EQ(f.spy->atomic_writes(MANAGED_FILEPATH), saves);
}

TEST(ManagedDirectory, GarbageCollectionDeletesVanishedAndRetriesUndeletableFiles) {
  Fixture f;
  for (const char* name : {"keep.idx", "gone.idx", "stuck.idx", "drop.idx"}) write_component(*f.managed, name, {1});
  ASSERT_TRUE(f.storage.delete_file("gone.idx"));  // removed by hand
  f.spy->make_undeletable("stuck.idx");
  auto living = [] { return std::unordered_set<std::string>{"keep.idx"}; };

  auto first = f.managed->garbage_collect(living);
  ASSERT_TRUE(first);
  EXPECT_EQ(sorted(first->deleted_files), (std::vector<std::string>{"drop.idx", "gone.idx"}));
  EXPECT_EQ(first->failed_to_delete_files, std::vector<std::string>{"stuck.idx"});
  EXPECT_FALSE(f.storage.exists("drop.idx").value());
  EXPECT_TRUE(f.storage.exists("keep.idx").value());
  const std::string saved = text_of(f.storage.atomic_read(MANAGED_FILEPATH).value());
  EXPECT_EQ(quarn::testing::run_python_code("import json,sys\nprint(sorted(json.load(sys.stdin)))", saved),
            "['keep.idx', 'stuck.idx']\n");

  f.spy->make_deletable("stuck.idx");
  auto second = f.managed->garbage_collect(living);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->deleted_files, std::vector<std::string>{"stuck.idx"});
  EXPECT_EQ(f.managed->managed_paths(), std::vector<std::string>{"keep.idx"});
}

TEST(ManagedDirectory, GarbageCollectionFailsWhenTheMetaLockCannotBeTaken) {
  Fixture f;
  write_component(*f.managed, "a.idx", {1});
  f.spy->state().fail_lock = true;
  bool asked = false;
  auto result = f.managed->garbage_collect([&] {
    asked = true;
    return std::unordered_set<std::string>{};
  });
  const OrvaneError error = error_of(result);
  EXPECT_EQ(error.kind(), OrvaneError::Kind::LockFailure);
  EXPECT_TRUE(error.get<OrvaneError::LockFailure>()->context == std::nullopt);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(f.storage.exists("a.idx").value());
}

TEST(ManagedDirectory, GarbageCollectionWaitsForMetaLockHolders) {
  Fixture f;
  write_component(*f.managed, "a.idx", {1});
  auto reader_lock = f.managed->acquire_lock(META_LOCK);
  ASSERT_TRUE(reader_lock);
  std::atomic<bool> asked = false;
  std::thread collector([&] {
    (void)f.managed->garbage_collect([&] {
      asked = true;
      return std::unordered_set<std::string>{};
    });
  });
  // The collector cannot compute the living set while the reader holds the
  // lock; it does once the reader lets go.
  EXPECT_FALSE(asked.load());
  { DirectoryLock released = std::move(*reader_lock); }
  collector.join();
  EXPECT_TRUE(asked.load());
  EXPECT_FALSE(f.storage.exists("a.idx").value());
}

// A registry that names a path outside the folder cannot make garbage
// collection delete it.
TEST(ManagedDirectory, RegistryNamesOutsideTheFolderAreDroppedAtWrap) {
  TempFolder temp;
  const auto& base = temp.path();
  std::filesystem::create_directories(base / "index");
  { std::ofstream(base / "victim") << "precious"; }
  auto folder = MmapDirectory::open_folder((base / "index").string());
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->atomic_write(MANAGED_FILEPATH, bytes_of(R"(["../victim","ok.idx","/etc/passwd",""])")));
  auto managed = ManagedDirectory::wrap(folder->box_clone());
  ASSERT_TRUE(managed);
  EXPECT_EQ(managed->managed_paths(), std::vector<std::string>{"ok.idx"});
  auto result = managed->garbage_collect([] { return std::unordered_set<std::string>{}; });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->deleted_files, std::vector<std::string>{"ok.idx"});
  EXPECT_TRUE(std::filesystem::exists(base / "victim"));
}

}  // namespace
}  // namespace orvane::testing
