// Opening and closing a writer handle on a local directory: an empty
// database, and one holding 1 GiB of rows written through the engine before
// the timing starts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "db/handle/quarn_db.h"
#include "voreldb/db/builder.h"

namespace quarn::db {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFullBytes = 1ULL << 30;
constexpr std::uint64_t kValueBytes = 64 * 1024;

// A database directory, removed at exit.
class BenchDir {
 public:
  explicit BenchDir(const std::string& name) {
    path_ = fs::temp_directory_path() / ("quarn-handle-bench-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes `bytes` of rows through a bare engine, then opens and closes a
// handle once so the store carries the bootstrap rows.
void fill(const fs::path& root, std::uint64_t bytes) {
  auto store = open_canonical_disk_store(root);
  if (!store) throw std::runtime_error(store.error().to_string());
  if (bytes > 0) {
    auto db = voreldb::DbBuilder::create("db", store->store).build();
    if (!db) throw std::runtime_error(db.error().to_string());
    const std::string value(kValueBytes, 'v');
    for (std::uint64_t written = 0, row = 0; written < bytes; written += kValueBytes, ++row) {
      voreldb::WriteBatch batch;
      const std::string key = "row-" + std::to_string(row);
      (void)batch.put_with_options(base::as_bytes(key), base::as_bytes(value));
      if (!db->write_with_options(std::move(batch), voreldb::WriteOptions{0, false})) {
        throw std::runtime_error("write failed");
      }
    }
    if (!db->close()) throw std::runtime_error("close failed");
  }
}

void open_and_close(benchmark::State& state, const fs::path& root) {
  for (auto _ : state) {
    auto handle = QuarnDB::open(QuarnDbSource{DiskSource{root, "db"}});
    if (!handle) {
      state.SkipWithError(handle.error().to_string().c_str());
      return;
    }
    if (!handle->close()) {
      state.SkipWithError("close failed");
      return;
    }
  }
}

void BM_OpenCloseEmpty(benchmark::State& state) {
  static const BenchDir dir("empty");
  open_and_close(state, dir.path());
}
BENCHMARK(BM_OpenCloseEmpty)->Unit(benchmark::kMillisecond);

// Only the first open of the store sees the data as unmarked graph rows;
// the bootstrap then refuses it, so the rows are written into a store the
// handle has already bootstrapped.
void BM_OpenCloseOneGiB(benchmark::State& state) {
  static const BenchDir dir("full");
  static const bool filled = [] {
    auto store = open_canonical_disk_store(dir.path());
    if (!store) throw std::runtime_error(store.error().to_string());
    auto first = QuarnDB::open(QuarnDbSource{DiskSource{dir.path(), "db"}});
    if (!first || !first->close()) throw std::runtime_error("bootstrap open failed");
    fill(dir.path(), kFullBytes);
    return true;
  }();
  (void)filled;
  open_and_close(state, dir.path());
  state.counters["stored_bytes"] = static_cast<double>(kFullBytes);
}
BENCHMARK(BM_OpenCloseOneGiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarn::db
