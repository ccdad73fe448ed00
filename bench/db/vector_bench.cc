// Vector metric kernels in ns per distance at d = 128, 768 and 1536: the three
// metrics on the scalar and the vector path, a plain scalar loop and the
// L2-squared and inner-product kernels of hnswlib in the same run; also the
// owned cosine decode (it recomputes the norm) and select_diverse over 64
// candidates with limit 16.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/search/vector/distance.h"
#include "db/search/vector/item.h"
#include "db/search/vector/neighbor_set.h"
#include "db/search/vector/spaces/simple.h"
#include "hnsw_peer.h"

namespace quarn::db::search::vector {
namespace {

std::vector<float> gaussian(std::mt19937_64& rng, std::size_t d) {
  std::normal_distribution<float> draw(0.0f, 1.0f);
  std::vector<float> v(d);
  for (float& x : v) x = draw(rng);
  return v;
}

std::vector<std::uint8_t> bytes_of(const std::vector<float>& v) {
  std::vector<std::uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

struct Pair {
  explicit Pair(std::size_t d) {
    std::mt19937_64 rng(d);
    a = gaussian(rng, d);
    b = gaussian(rng, d);
    ab = bytes_of(a);
    bb = bytes_of(b);
  }
  std::vector<float> a, b;
  std::vector<std::uint8_t> ab, bb;
};

template <class D>
void BM_Metric(benchmark::State& state, KernelPath path) {
  if (path == KernelPath::Vector && !float_simd::get().enabled) {
    state.SkipWithError("no float SIMD capability");
    return;
  }
  const Pair pair(static_cast<std::size_t>(state.range(0)));
  const ItemView a{pair.ab, D::new_header(pair.ab)};
  const ItemView b{pair.bb, D::new_header(pair.bb)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.components.data());
    benchmark::DoNotOptimize(D::distance_on(path, a, b));
  }
}

void BM_PlainScalarLoop(benchmark::State& state) {
  const Pair pair(static_cast<std::size_t>(state.range(0)));
  const float* a = pair.a.data();
  const float* b = pair.b.data();
  const std::size_t d = pair.a.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    float sum = 0;
    for (std::size_t i = 0; i < d; ++i) sum += a[i] * b[i];
    benchmark::DoNotOptimize(sum);
  }
}

void BM_Hnswlib(benchmark::State& state, bool l2) {
  const Pair pair(static_cast<std::size_t>(state.range(0)));
  const auto kernel =
      l2 ? bench::hnsw_l2_squared(pair.a.size()) : bench::hnsw_inner_product(pair.a.size());
  state.SetLabel(std::string("hnswlib built with ") + bench::hnsw_peer_flags());
  for (auto _ : state) {
    benchmark::DoNotOptimize(pair.a.data());
    benchmark::DoNotOptimize((*kernel)(pair.a.data(), pair.b.data()));
  }
}

void BM_CosineDecodeItem(benchmark::State& state) {
  const Pair pair(static_cast<std::size_t>(state.range(0)));
  const base::Bytes value = encode_item<Cosine>(pair.ab);
  for (auto _ : state) {
    auto item = decode_item<Cosine>(value, pair.a.size());
    benchmark::DoNotOptimize(item);
  }
}

template <class D>
void BM_SelectDiverse(benchmark::State& state) {
  constexpr std::size_t kCandidates = 64;
  const std::size_t d = static_cast<std::size_t>(state.range(0));
  std::mt19937_64 rng(kCandidates);
  const std::vector<std::uint8_t> base_bytes = bytes_of(gaussian(rng, d));
  const ItemView base_item{base_bytes, D::new_header(base_bytes)};
  std::map<std::uint64_t, Item<D>> items;
  std::vector<Candidate> candidates;
  for (std::uint64_t node = 0; node < kCandidates; ++node) {
    const std::vector<std::uint8_t> bytes = bytes_of(gaussian(rng, d));
    Item<D> item(base::Bytes(bytes), D::new_header(bytes));
    candidates.push_back(*Candidate::try_new(node, D::distance(base_item, item.view())));
    items.emplace(node, std::move(item));
  }
  std::ranges::sort(candidates);
  const auto lookup = [&](std::uint64_t node) -> const Item<D>* { return &items.at(node); };
  for (auto _ : state) {
    auto chosen = select_diverse<D>(candidates, lookup, 16);
    benchmark::DoNotOptimize(chosen);
  }
}

void BM_Cosine(benchmark::State& state, KernelPath path) { BM_Metric<Cosine>(state, path); }
void BM_Euclidean(benchmark::State& state, KernelPath path) { BM_Metric<Euclidean>(state, path); }
void BM_Manhattan(benchmark::State& state, KernelPath path) { BM_Metric<Manhattan>(state, path); }

void dimensions(benchmark::internal::Benchmark* b) { b->Arg(128)->Arg(768)->Arg(1536); }

BENCHMARK_CAPTURE(BM_Cosine, scalar, KernelPath::Scalar)->Apply(dimensions);
BENCHMARK_CAPTURE(BM_Cosine, vector, KernelPath::Vector)->Apply(dimensions);
BENCHMARK_CAPTURE(BM_Euclidean, scalar, KernelPath::Scalar)->Apply(dimensions);
BENCHMARK_CAPTURE(BM_Euclidean, vector, KernelPath::Vector)->Apply(dimensions);
// Manhattan adds in component order on every processor: one path.
BENCHMARK_CAPTURE(BM_Manhattan, ordered, KernelPath::Scalar)->Apply(dimensions);
BENCHMARK(BM_PlainScalarLoop)->Apply(dimensions);
BENCHMARK_CAPTURE(BM_Hnswlib, l2_squared, true)->Apply(dimensions);
BENCHMARK_CAPTURE(BM_Hnswlib, inner_product, false)->Apply(dimensions);
BENCHMARK(BM_CosineDecodeItem)->Apply(dimensions);
BENCHMARK(BM_SelectDiverse<Cosine>)->Arg(128);
BENCHMARK(BM_SelectDiverse<Euclidean>)->Arg(128);
BENCHMARK(BM_SelectDiverse<Manhattan>)->Arg(128);

const bool kPeerFlags = [] {
  benchmark::AddCustomContext("hnswlib_flags", bench::hnsw_peer_flags());
  return true;
}();

}  // namespace
}  // namespace quarn::db::search::vector
