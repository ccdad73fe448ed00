// Runs the crash flow over a directory that kills this process with SIGKILL
// at its Nth mutating call (a write, a terminate, a sync, an atomic write or
// a delete), and prints "commit R" after each acknowledged commit and
// "calls N" at the end when it was not killed.
//
//   orvane_crash_writer FOLDER SEED KILL_AT     (KILL_AT 0: never)
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "indexer/crash_flow.h"
#include "indexer/test_weights.h"
#include "orvane/directory/mmap_directory.h"
#include "orvane/indexer/index_writer.h"

namespace orvane {
namespace {

struct KillSwitch {
  std::atomic<std::uint64_t> calls{0};
  std::uint64_t kill_at = 0;
  void count() {
    if (calls.fetch_add(1) + 1 == kill_at) ::kill(::getpid(), SIGKILL);
  }
};

class KillingWrite final : public TerminatingWrite {
 public:
  KillingWrite(std::unique_ptr<TerminatingWrite> inner, std::shared_ptr<KillSwitch> kill)
      : inner_(std::move(inner)), kill_(std::move(kill)) {}
  IoResult<std::size_t> write(ByteView bytes) override {
    kill_->count();
    return inner_->write(bytes);
  }
  IoResult<void> flush() override { return inner_->flush(); }
  IoResult<void> terminate_ref() override {
    kill_->count();
    return inner_->terminate_ref();
  }

 private:
  std::unique_ptr<TerminatingWrite> inner_;
  std::shared_ptr<KillSwitch> kill_;
};

class KillingDirectory final : public Directory {
 public:
  KillingDirectory(std::unique_ptr<Directory> inner, std::shared_ptr<KillSwitch> kill)
      : inner_(std::move(inner)), kill_(std::move(kill)) {}

  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<KillingDirectory>(inner_->box_clone(), kill_);
  }
  std::string debug() const override { return "KillingDirectory(" + inner_->debug() + ")"; }
  std::expected<SharedFileHandle, OpenReadError> get_file_handle(std::string_view path) const override {
    return inner_->get_file_handle(path);
  }
  std::expected<FileSlice, OpenReadError> open_read(std::string_view path) const override {
    return inner_->open_read(path);
  }
  std::expected<void, DeleteError> delete_file(std::string_view path) const override {
    kill_->count();
    return inner_->delete_file(path);
  }
  std::expected<bool, OpenReadError> exists(std::string_view path) const override { return inner_->exists(path); }
  std::expected<WritePtr, OpenWriteError> open_write(std::string_view path) const override {
    auto inner = inner_->open_write(path);
    if (!inner) return std::unexpected(std::move(inner).error());
    return WritePtr(std::make_unique<KillingWrite>(std::make_unique<WritePtr>(std::move(*inner)), kill_));
  }
  std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(std::string_view path) const override {
    return inner_->atomic_read(path);
  }
  IoResult<void> atomic_write(std::string_view path, ByteView data) const override {
    kill_->count();
    return inner_->atomic_write(path, data);
  }
  IoResult<void> sync_directory() const override {
    kill_->count();
    return inner_->sync_directory();
  }
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override {
    return inner_->acquire_lock(lock);
  }
  Result<WatchHandle> watch(WatchCallback callback) const override { return inner_->watch(std::move(callback)); }

 private:
  std::unique_ptr<Directory> inner_;
  std::shared_ptr<KillSwitch> kill_;
};

int run(const std::string& folder, std::uint64_t seed, std::uint64_t kill_at) {
  auto mmap = MmapDirectory::open_folder(folder);
  if (!mmap) return 2;
  auto kill = std::make_shared<KillSwitch>();
  kill->kill_at = kill_at;
  auto index = Index::open(std::make_unique<KillingDirectory>(std::make_unique<MmapDirectory>(std::move(*mmap)), kill));
  if (!index) return 3;
  const Field body = *index->schema().get_field("body");
  const Field id_field = *index->schema().get_field("entity_id");
  auto writer = index->writer_with_num_threads(2, 30'000'000);
  if (!writer) return 4;
  auto policy = std::make_shared<LogMergePolicy>();
  policy->min_num_segments = 2;
  writer->set_merge_policy(policy);
  for (int round = 0; round < indexer_testing::kCrashRounds; ++round) {
    for (std::uint64_t i = 0; i < indexer_testing::kCrashDocsPerRound; ++i) {
      const std::uint64_t id = round * indexer_testing::kCrashDocsPerRound + i;
      CompactDoc doc;
      doc.add_u64(id_field, id);
      doc.add_text(body, indexer_testing::crash_body(seed, id));
      if (!writer->add_document(std::move(doc))) return 5;
    }
    const TermQuery query(Term::from_field_text(body, indexer_testing::crash_delete_term(seed, round)), IndexRecordOption::Basic);
    if (!writer->delete_matching(query)) return 6;
    auto committed = writer->commit();
    if (!committed) {
      std::fprintf(stderr, "commit failed: %s\n", committed.error().to_string().c_str());
      return 7;
    }
    std::printf("commit %d\n", round);
    std::fflush(stdout);
  }
  std::printf("calls %llu\n", static_cast<unsigned long long>(kill->calls.load()));
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  return orvane::run(argv[1], std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10));
}
