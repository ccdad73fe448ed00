// Single-term top-10 by BM25 over 1,000,000 short documents, with block-max
// pruning and exhaustively, beside Xapian's BM25 top-10 over the same texts;
// and reloading a reader over 1 and 50 segments.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <xapian.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "orvane/collector/top_score_collector.h"
#include "orvane/indexer/index_writer.h"
#include "orvane/indexer/merge_policy.h"
#include "orvane/query/term_query.h"
#include "orvane/reader/index_reader.h"
#include "text_corpus.h"

namespace {

using namespace orvane;

constexpr std::uint32_t kDocs = 1'000'000;
constexpr std::size_t kTopK = 10;

template <typename T>
T must(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// 3 to 12 Zipf-like words from a vocabulary of 2,000: rank r is drawn with
// weight about 1 / (r + 1), so "w0" is in about half of the documents and
// "w50" in about one in fifty.
std::vector<std::string> short_texts(std::uint32_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::uint32_t doc = 0; doc < count; ++doc) {
    std::string text;
    const int words = 3 + static_cast<int>(rng() % 10);
    for (int k = 0; k < words; ++k) {
      if (k > 0) text += ' ';
      const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
      text += "w" + std::to_string(static_cast<int>(std::pow(2000.0, u)) - 1);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

struct Corpus {
  orvane_bench::TempDir ours;
  orvane_bench::TempDir xapian;
  std::optional<Index> index;
  Field body;
};

// One segment of our index and one Xapian database of the same texts.
Corpus& corpus() {
  static Corpus* built = [] {
    spdlog::set_level(spdlog::level::warn);
    auto* c = new Corpus;
    SchemaBuilder builder;
    c->body = builder.add_text_field("body", TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_index_option(
                                                 IndexRecordOption::WithFreqs)));
    c->index.emplace(must(Index::create_in_dir(c->ours.path(), std::move(builder).build())));
    IndexWriter writer = must(c->index->writer_with_num_threads(1, 200'000'000));
    writer.set_merge_policy(std::make_shared<NoMergePolicy>());
    const std::vector<std::string> texts = short_texts(kDocs, 7);
    for (const std::string& text : texts) {
      CompactDoc doc;
      doc.add_text(c->body, text);
      must(writer.add_document(std::move(doc)));
    }
    must(writer.commit());
    Xapian::WritableDatabase db(c->xapian.path(), Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
    Xapian::TermGenerator generator;
    for (const std::string& text : texts) {
      Xapian::Document document;
      generator.set_document(document);
      generator.index_text_without_positions(text);
      db.add_document(document);
    }
    db.commit();
    return c;
  }();
  return *built;
}

// The word of the query by rank: 0 is the most frequent.
std::string word(const benchmark::State& state) { return "w" + std::to_string(state.range(0)); }

void BM_TermTopKPruned(benchmark::State& state) {
  Corpus& c = corpus();
  const IndexReader reader = must(c.index->reader_builder().reload_mode(ReloadMode::Manual).try_into());
  const Searcher searcher = reader.searcher();
  const TermQuery query(Term::from_field_text(c.body, word(state)), IndexRecordOption::WithFreqs);
  std::int64_t offered = 0;
  for (auto _ : state) {
    const auto weight = must(query.weight(ScoringMode::with_scores(searcher, searcher)));
    std::vector<ScoredAddress> fruits;
    for (std::uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
      const SegmentReader& segment = searcher.segment_reader(ord);
      TopNComputer<std::uint32_t> top(kTopK);
      must(weight->for_each_pruning(std::numeric_limits<float>::lowest(), segment, [&](std::uint32_t doc, float score) {
        ++offered;
        top.push(score, doc);
        return top.threshold().value_or(std::numeric_limits<float>::lowest());
      }));
      for (const auto& hit : std::move(top).into_vec()) fruits.emplace_back(hit.score, DocAddress{ord, hit.doc});
    }
    benchmark::DoNotOptimize(must(TopDocs::with_limit(kTopK).merge_fruits({std::move(fruits)})));
  }
  state.counters["docs_offered"] = benchmark::Counter(static_cast<double>(offered), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TermTopKPruned)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_TermTopKExhaustive(benchmark::State& state) {
  Corpus& c = corpus();
  const IndexReader reader = must(c.index->reader_builder().reload_mode(ReloadMode::Manual).try_into());
  const Searcher searcher = reader.searcher();
  const TermQuery query(Term::from_field_text(c.body, word(state)), IndexRecordOption::WithFreqs);
  std::int64_t scored = 0;
  for (auto _ : state) {
    const auto weight = must(query.weight(ScoringMode::with_scores(searcher, searcher)));
    TopNComputer<DocAddress> top(kTopK);
    for (std::uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
      must(weight->for_each(searcher.segment_reader(ord), [&](std::uint32_t doc, float score) {
        ++scored;
        top.push(score, DocAddress{ord, doc});
      }));
    }
    benchmark::DoNotOptimize(std::move(top).into_sorted_vec());
  }
  state.counters["docs_scored"] = benchmark::Counter(static_cast<double>(scored), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TermTopKExhaustive)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_TermTopKSearch(benchmark::State& state) {
  Corpus& c = corpus();
  const IndexReader reader = must(c.index->reader_builder().reload_mode(ReloadMode::Manual).try_into());
  const Searcher searcher = reader.searcher();
  const TermQuery query(Term::from_field_text(c.body, word(state)), IndexRecordOption::WithFreqs);
  for (auto _ : state) benchmark::DoNotOptimize(must(searcher.search(query, TopDocs::with_limit(kTopK))));
}
BENCHMARK(BM_TermTopKSearch)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_XapianBm25TopK(benchmark::State& state) {
  Corpus& c = corpus();
  Xapian::Database db(c.xapian.path());
  Xapian::Enquire enquire(db);
  enquire.set_weighting_scheme(Xapian::BM25Weight(1.2, 0, 1, 0.75, 0));
  enquire.set_query(Xapian::Query(word(state)));
  for (auto _ : state) benchmark::DoNotOptimize(enquire.get_mset(0, kTopK));
}
BENCHMARK(BM_XapianBm25TopK)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

// An index of `segments` segments of 200 short documents each.
struct SegmentedIndex {
  orvane_bench::TempDir dir;
  std::optional<Index> index;
};

SegmentedIndex& segmented(int segments) {
  static std::map<int, SegmentedIndex*> built;
  auto& slot = built[segments];
  if (slot) return *slot;
  spdlog::set_level(spdlog::level::warn);
  slot = new SegmentedIndex;
  SchemaBuilder builder;
  const Field body = builder.add_text_field("body", TextOptions{}.set_indexing_options(TextFieldIndexing{}));
  slot->index.emplace(must(Index::create_in_dir(slot->dir.path(), std::move(builder).build())));
  IndexWriter writer = must(slot->index->writer_with_num_threads(1, 15'000'000));
  writer.set_merge_policy(std::make_shared<NoMergePolicy>());
  const std::vector<std::string> texts = short_texts(200 * static_cast<std::uint32_t>(segments), 3);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    CompactDoc doc;
    doc.add_text(body, texts[i]);
    must(writer.add_document(std::move(doc)));
    if ((i + 1) % 200 == 0) must(writer.commit());
  }
  return *slot;
}

void BM_ReaderReload(benchmark::State& state) {
  SegmentedIndex& s = segmented(static_cast<int>(state.range(0)));
  const IndexReader reader = must(s.index->reader_builder().reload_mode(ReloadMode::Manual).try_into());
  for (auto _ : state) must(reader.reload());
  state.counters["segments"] = static_cast<double>(reader.searcher().segment_readers().size());
}
BENCHMARK(BM_ReaderReload)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
