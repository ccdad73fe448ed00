// Transducer build speed (keys per second) and lookup latency on about a
// million dictionary-like keys (the words of Debian's wamerican list, each
// with ten common suffixes), beside marisa-trie building and looking up the
// same keys in the same run. The transducer maps each key to its rank and
// answers `ge` (the first key at or above the probe); marisa answers exact
// lookups, so the probes are keys of the set. Each benchmark checks its
// answers.
#include <benchmark/benchmark.h>
#include <marisa.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "orvane/fst/builder.h"
#include "orvane/fst/stream.h"

namespace {

const std::vector<std::string>& keys() {
  static const std::vector<std::string> all = [] {
    std::ifstream file("/usr/share/dict/words");
    std::vector<std::string> words;
    for (std::string word; std::getline(file, word);) words.push_back(word);
    if (words.empty()) {
      std::fprintf(stderr, "the word list of Debian's wamerican is missing\n");
      std::abort();
    }
    std::vector<std::string> out;
    for (const std::string& word : words) {
      for (const char* suffix : {"", "s", "ed", "ing", "er", "ly", "ness", "able", "ation", "ist"}) {
        out.push_back(word + suffix);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return all;
}

orvane::ByteView view(const std::string& key) {
  return orvane::ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

std::vector<std::uint8_t> build_fst() {
  auto builder = orvane::fst::MapBuilder::create(std::make_unique<orvane::VecWriter>()).value();
  std::uint64_t rank = 0;
  for (const std::string& key : keys()) {
    if (!builder.insert(view(key), rank++)) std::abort();
  }
  auto out = std::move(builder).into_inner().value();
  return static_cast<orvane::VecWriter&>(*out).take();
}

void build_marisa(marisa::Trie& trie) {
  marisa::Keyset keyset;
  for (const std::string& key : keys()) keyset.push_back(key.data(), key.size());
  trie.build(keyset);
}

std::vector<std::size_t> probes() {
  std::mt19937_64 random(7);
  std::vector<std::size_t> out(4096);
  for (std::size_t& i : out) i = random() % keys().size();
  return out;
}

void BM_FstBuild(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    size = build_fst().size();
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys().size()));
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["keys"] = static_cast<double>(keys().size());
}

void BM_MarisaBuild(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    marisa::Trie trie;
    build_marisa(trie);
    size = trie.io_size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys().size()));
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_FstGe(benchmark::State& state) {
  const auto fst = orvane::fst::Fst::open(orvane::OwnedBytes(build_fst())).value();
  const auto probe = probes();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t rank = probe[i++ % probe.size()];
    orvane::fst::StreamBuilder builder(fst);
    auto stream = builder.ge(view(keys()[rank])).into_stream().value();
    const auto first = stream.next().value();
    if (!first || first->second != rank) state.SkipWithError("wrong answer");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_MarisaLookup(benchmark::State& state) {
  marisa::Trie trie;
  build_marisa(trie);
  const auto probe = probes();
  marisa::Agent agent;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys()[probe[i++ % probe.size()]];
    agent.set_query(key.data(), key.size());
    if (!trie.lookup(agent)) state.SkipWithError("wrong answer");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_FstBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarisaBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FstGe);
BENCHMARK(BM_MarisaLookup);
