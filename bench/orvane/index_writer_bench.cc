// Indexing through the index writer in documents and text bytes per second,
// build plus commit, with 1, 4 and 8 indexing threads: documents of a
// stored, positioned text field and two fast u64 ids (entity_id and
// logical_version, as the text layer writes them) go through a fresh writer
// into an index on disk, committed once. Beside it, Xapian's term generator
// indexes the same texts with positions into an on-disk database, the two
// ids as value slots, committed once, as a peer in the same run.
#include <xapian.h>

#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "orvane/indexer/index_writer.h"
#include "text_corpus.h"
#include "xapian_peer.h"

namespace {

constexpr std::uint32_t kDocs = 40'000;

using orvane_bench::TempDir;

const orvane_bench::TextCorpus& corpus() {
  static const orvane_bench::TextCorpus corpus = orvane_bench::make_text_corpus(kDocs, 31);
  return corpus;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kDocs);
  state.SetBytesProcessed(state.iterations() * corpus().text_bytes);
}

struct TextLayerSchema {
  orvane::Schema schema;
  orvane::Field body;
  orvane::Field entity_id;
  orvane::Field logical_version;
};

TextLayerSchema text_layer_schema() {
  orvane::SchemaBuilder builder;
  const orvane::Field body = builder.add_text_field(
      "body", orvane::TextOptions{}
                  .set_indexing_options(
                      orvane::TextFieldIndexing{}.set_index_option(orvane::IndexRecordOption::WithFreqsAndPositions))
                  .set_stored());
  const orvane::Field entity_id =
      builder.add_field(orvane::FieldEntry::new_u64("entity_id", {.indexed = true, .fast = true, .stored = true}));
  const orvane::Field version =
      builder.add_field(orvane::FieldEntry::new_u64("logical_version", {.fast = true, .stored = true}));
  return {std::move(builder).build(), body, entity_id, version};
}

void BM_IndexWriterBuildCommit(benchmark::State& state) {
  const orvane_bench::TextCorpus& docs = corpus();
  const auto threads = static_cast<std::size_t>(state.range(0));
  const TextLayerSchema schema = text_layer_schema();
  for (auto _ : state) {
    TempDir dir;
    auto index = dir.ok() ? orvane::Index::create_in_dir(dir.path(), schema.schema)
                          : orvane::Result<orvane::Index>(std::unexpected(orvane::OrvaneError::system_error("mkdtemp")));
    if (!index) {
      state.SkipWithError(index.error().to_string().c_str());
      return;
    }
    auto writer = index->writer_with_num_threads(threads, threads * orvane::kMemoryBudgetNumBytesMin);
    if (!writer) {
      state.SkipWithError(writer.error().to_string().c_str());
      return;
    }
    writer->set_merge_policy(std::make_shared<orvane::NoMergePolicy>());
    for (std::uint32_t doc = 0; doc < kDocs; ++doc) {
      orvane::CompactDoc document;
      document.add_u64(schema.entity_id, doc);
      document.add_u64(schema.logical_version, 1);
      document.add_text(schema.body, docs.texts[doc]);
      if (!writer->add_document(std::move(document))) {
        state.SkipWithError("add_document failed");
        return;
      }
    }
    if (auto committed = writer->commit(); !committed) {
      state.SkipWithError(committed.error().to_string().c_str());
      return;
    }
  }
  report(state);
}
BENCHMARK(BM_IndexWriterBuildCommit)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XapianBuildCommit(benchmark::State& state) {
  const orvane_bench::TextCorpus& docs = corpus();
  for (auto _ : state) {
    TempDir dir;
    if (!dir.ok()) {
      state.SkipWithError("mkdtemp failed");
      return;
    }
    orvane_bench::build_xapian_database(dir.path() + "/db", docs, [](Xapian::Document& document, std::uint32_t doc) {
      document.add_value(0, Xapian::sortable_serialise(doc));
      document.add_value(1, Xapian::sortable_serialise(1));
    });
  }
  report(state);
}
BENCHMARK(BM_XapianBuildCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
