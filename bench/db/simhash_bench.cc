// SimHash and layer-0 policy costs at d = 128, 768 and 1536: one
// fingerprint, one hasher build (64 x d stream words and the normalising),
// registry lookups of a ready hasher from 16 threads, one layer-0 decision
// with the adaptive threshold, and one sampling draw.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "db/search/vector/layer0_policy.h"
#include "db/search/vector/level.h"
#include "db/search/vector/simhash.h"
#include "db/search/vector/simhash_registry.h"

namespace quarn::db::search::vector {
namespace {

std::vector<float> gaussian(std::size_t d) {
  std::mt19937_64 rng(d);
  std::normal_distribution<float> draw(0.0f, 1.0f);
  std::vector<float> v(d);
  for (float& x : v) x = draw(rng);
  return v;
}

void BM_HashFromSlice(benchmark::State& state) {
  const auto d = static_cast<std::uint64_t>(state.range(0));
  const SimHasher hasher = *SimHasher::try_new_with_seed(d, 42);
  const std::vector<float> vector = gaussian(d);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vector.data());
    benchmark::DoNotOptimize(hasher.hash_from_slice(vector));
  }
}
BENCHMARK(BM_HashFromSlice)->Arg(128)->Arg(768)->Arg(1536);

void BM_HasherBuild(benchmark::State& state) {
  const auto d = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(SimHasher::try_new_with_seed(d, 42));
}
BENCHMARK(BM_HasherBuild)->Arg(128)->Arg(768)->Arg(1536);

std::shared_ptr<SimHasherRegistry> shared_registry;

void BM_RegistryGetReady(benchmark::State& state) {
  const auto identity = SimHashIdentity::for_dimension(static_cast<std::uint64_t>(state.range(0)));
  if (state.thread_index() == 0) {
    shared_registry = SimHasherRegistry::make_default();
    (void)shared_registry->get(identity);
  }
  for (auto _ : state) benchmark::DoNotOptimize(shared_registry->get(identity));
}
BENCHMARK(BM_RegistryGetReady)->Arg(128)->Arg(768)->Arg(1536)->Threads(16)->UseRealTime();

void BM_Decide(benchmark::State& state) {
  VectorIndexConfig settings;
  settings.simhash_threshold = 64;
  settings.sampling_ratio = 0.8f;
  settings.adaptive_failure_probability = 0.1f;
  settings.adaptive_enabled = true;
  const Layer0Policy policy = *Layer0Policy::try_new(settings, *SearchParams::make(10));
  Layer0Observation o{.bypass_state = BypassState::monitoring(),
                      .fingerprint_reads = 10,
                      .window_examined = 100,
                      .window_rejected = 40,
                      .window_batches = 4,
                      .beam_width = 100,
                      .result_count = 60,
                      .batch_size = 48,
                      .current_distance = 0.1f,
                      .radius = 0.2f,
                      .top_k_full = true};
  for (auto _ : state) {
    benchmark::DoNotOptimize(o);
    benchmark::DoNotOptimize(policy.decide(o));
  }
}
BENCHMARK(BM_Decide);

void BM_ShouldSample(benchmark::State& state) {
  SearchSession session(42);
  for (auto _ : state) benchmark::DoNotOptimize(session.should_sample(0.7f));
}
BENCHMARK(BM_ShouldSample);

}  // namespace
}  // namespace quarn::db::search::vector
