// The in-process index coordinators: a reader lease's acquire, validate and
// release, alone and from 16 threads on one generation; a blob's reserve,
// publish and release on the in-memory and local-directory stores; and the
// SHA-256 digest that publish takes, beside Debian's sha256sum on the same
// bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "db/index_v2/blob_publication/process_local.h"
#include "db/index_v2/reader_lease/coordinator.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"

namespace quarn::db::index_v2 {
namespace {

using namespace std::chrono_literals;

// ---- Reader leases ----

std::shared_ptr<reader_lease::ProcessLocalIndexLeaseCoordinator> shared_leases() {
  static auto* leases = [] {
    auto* coordinator = new std::shared_ptr(reader_lease::ProcessLocalIndexLeaseCoordinator::create(30s, 10s, 5s));
    (void)(*coordinator)->register_generation(
        {encoding::v1::DataScope::legacy_unscoped(), model::IndexId(1), model::IndexGenerationId(1)});
    return coordinator;
  }();
  return *leases;
}

void BM_LeaseAcquireValidateRelease(benchmark::State& state) {
  auto leases = shared_leases();
  const worker::LeaseGenerationKey key{encoding::v1::DataScope::legacy_unscoped(), model::IndexId(1),
                                       model::IndexGenerationId(1)};
  worker::LeaseCredentials holder{};
  holder[0] = static_cast<std::uint8_t>(state.thread_index());
  for (auto _ : state) {
    auto lease = leases->acquire(key, holder);
    if (!lease || !leases->validate_for(*lease, 15s) || !leases->release(*lease)) {
      state.SkipWithError("lease refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LeaseAcquireValidateRelease)->Threads(1)->Threads(16)->UseRealTime();

// ---- Blob publication ----

base::Bytes payload_of_size(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (auto& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<std::uint8_t>(x);
  }
  return base::Bytes(std::move(bytes));
}

// Each iteration publishes new content under its own permit: the stored
// blob is rewritten every time, and its release lets the identity go.
void publish_cycle(benchmark::State& state, std::shared_ptr<objstore::ObjectStore> store) {
  auto coordinator =
      blob_publication::ProcessLocalBlobPublicationCoordinator::create(std::move(store), "bench", 30000, 300000, 5000);
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  auto payload = std::make_shared<const base::Bytes>(payload_of_size(size));
  const blob_publication::BlobRef blob{base::sha256(*payload), size};
  std::uint64_t n = 0;
  for (auto _ : state) {
    const base::Uuid intent = base::Uuid::from_u64_pair(1, ++n);
    auto permit = coordinator->reserve(blob, intent, intent);
    auto published = permit ? coordinator->publish(*permit, payload, {}) : std::unexpected(permit.error());
    if (!published || !coordinator->release(*permit, {blob_publication::BlobReleaseAuthority::Kind::Committed, *permit})) {
      state.SkipWithError("publication failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_BlobPublishMemory(benchmark::State& state) { publish_cycle(state, objstore::InMemoryStore::create()); }
BENCHMARK(BM_BlobPublishMemory)->Arg(1 << 20)->Arg(64 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BlobPublishLocal(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / ("quarn-blob-bench-" + std::to_string(getpid()));
  {
    auto store = objstore::LocalFileSystemStore::open(root);
    if (!store) {
      state.SkipWithError("cannot open the local store");
      return;
    }
    publish_cycle(state, *store);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_BlobPublishLocal)->Arg(1 << 20)->Arg(64 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- The digest, beside sha256sum ----

void BM_Sha256Digest(benchmark::State& state) {
  const base::Bytes payload = payload_of_size(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(base::sha256(payload));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256Digest)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// The peer: Debian's coreutils sha256sum over a file of the same bytes
// (its process start included), checked against our digest.
void BM_Sha256SumPeer(benchmark::State& state) {
  const base::Bytes payload = payload_of_size(static_cast<std::size_t>(state.range(0)));
  const auto file = std::filesystem::temp_directory_path() / ("quarn-sha-bench-" + std::to_string(getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
  }
  const auto digest = base::sha256(payload);
  const std::string expected = base::to_hex(digest);
  const std::string command = "sha256sum '" + file.string() + "'";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    char line[128] = {};
    const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    if (pipe != nullptr) pclose(pipe);
    if (!read || std::string(line).substr(0, 64) != expected) {
      state.SkipWithError("sha256sum is missing or disagrees");
      break;
    }
  }
  std::filesystem::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256SumPeer)->Arg(1 << 20)->Arg(64 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarn::db::index_v2
