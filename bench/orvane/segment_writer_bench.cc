// Segment building in documents and text bytes per second: documents of a
// stored, positioned text field and an indexed, fast, stored u64 id go
// through the segment writer into a segment of an index on disk, finalize
// included. Beside it, Xapian's term generator indexes the same texts with
// positions, keeps each text as document data and the id as a value slot,
// into an on-disk database committed once, as a peer in the same run.
#include <xapian.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvane/index/index.h"
#include "orvane/indexer/segment_writer.h"
#include "text_corpus.h"
#include "xapian_peer.h"

namespace {

constexpr std::uint32_t kDocs = 20'000;

using orvane_bench::TempDir;

const orvane_bench::TextCorpus& corpus() {
  static const orvane_bench::TextCorpus corpus = orvane_bench::make_text_corpus(kDocs, 29);
  return corpus;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kDocs);
  state.SetBytesProcessed(state.iterations() * corpus().text_bytes);
}

void BM_SegmentWriterBuild(benchmark::State& state) {
  const orvane_bench::TextCorpus& docs = corpus();
  TempDir dir;
  const auto [schema, body, id] = orvane_bench::body_and_id_schema();
  auto index = dir.ok() ? orvane::Index::create_in_dir(dir.path(), schema)
                        : orvane::Result<orvane::Index>(std::unexpected(orvane::OrvaneError::system_error("mkdtemp")));
  if (!index) {
    state.SkipWithError(index.error().to_string().c_str());
    return;
  }
  for (auto _ : state) {
    auto writer = orvane::SegmentWriter::for_segment(orvane::kMemoryBudgetNumBytesMin, index->new_segment());
    if (!writer) {
      state.SkipWithError(writer.error().to_string().c_str());
      return;
    }
    for (std::uint32_t doc = 0; doc < kDocs; ++doc) {
      orvane::CompactDoc document;
      document.add_u64(id, doc);
      document.add_text(body, docs.texts[doc]);
      if (!writer->add_document(orvane::AddOperation{doc, std::move(document)})) {
        state.SkipWithError("add_document failed");
        return;
      }
    }
    if (!std::move(*writer).finalize()) {
      state.SkipWithError("finalize failed");
      return;
    }
  }
  report(state);
}
BENCHMARK(BM_SegmentWriterBuild)->Unit(benchmark::kMillisecond);

void BM_XapianBuild(benchmark::State& state) {
  const orvane_bench::TextCorpus& docs = corpus();
  for (auto _ : state) {
    TempDir dir;
    if (!dir.ok()) {
      state.SkipWithError("mkdtemp failed");
      return;
    }
    orvane_bench::build_xapian_database(dir.path() + "/db", docs, [](Xapian::Document& document, std::uint32_t doc) {
      document.add_value(0, Xapian::sortable_serialise(doc));
      document.add_boolean_term("Q" + std::to_string(doc));
    });
  }
  report(state);
}
BENCHMARK(BM_XapianBuild)->Unit(benchmark::kMillisecond);

}  // namespace
