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
#include <stdlib.h>

#include "orvane/index/index.h"
#include "orvane/indexer/segment_writer.h"

namespace {

constexpr std::uint32_t kDocs = 20'000;

struct Corpus {
  std::vector<std::string> texts;
  std::int64_t text_bytes = 0;
};

// Lower-case texts of 20 to 120 Zipf-like words from a vocabulary of 5,000.
const Corpus& corpus() {
  static const Corpus corpus = [] {
    std::mt19937 rng(29);
    std::vector<std::string> vocabulary;
    for (int w = 0; w < 5000; ++w) {
      std::string word;
      const int length = 2 + static_cast<int>(rng() % 9);
      for (int k = 0; k < length; ++k) word.push_back(static_cast<char>('a' + rng() % 26));
      vocabulary.push_back(word);
    }
    Corpus out;
    for (std::uint32_t doc = 0; doc < kDocs; ++doc) {
      std::string text;
      const int words = 20 + static_cast<int>(rng() % 100);
      for (int k = 0; k < words; ++k) {
        if (k > 0) text.push_back(' ');
        text += vocabulary[std::min(rng() % vocabulary.size(), rng() % vocabulary.size())];
      }
      out.text_bytes += static_cast<std::int64_t>(text.size());
      out.texts.push_back(std::move(text));
    }
    return out;
  }();
  return corpus;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane_bench_segment_XXXXXX").string();
    ok_ = ::mkdtemp(pattern.data()) != nullptr;
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kDocs);
  state.SetBytesProcessed(state.iterations() * corpus().text_bytes);
}

void BM_SegmentWriterBuild(benchmark::State& state) {
  const Corpus& docs = corpus();
  TempDir dir;
  orvane::SchemaBuilder builder;
  const orvane::Field body = builder.add_text_field(
      "body", orvane::TextOptions{}
                  .set_indexing_options(orvane::TextFieldIndexing{}.set_index_option(
                      orvane::IndexRecordOption::WithFreqsAndPositions))
                  .set_stored());
  const orvane::Field id =
      builder.add_field(orvane::FieldEntry::new_u64("id", {.indexed = true, .fast = true, .stored = true}));
  auto index = dir.ok() ? orvane::Index::create_in_dir(dir.path(), std::move(builder).build())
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
  const Corpus& docs = corpus();
  for (auto _ : state) {
    TempDir dir;
    if (!dir.ok()) {
      state.SkipWithError("mkdtemp failed");
      return;
    }
    Xapian::WritableDatabase db(dir.path() + "/db", Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
    Xapian::TermGenerator generator;
    for (std::uint32_t doc = 0; doc < kDocs; ++doc) {
      Xapian::Document document;
      generator.set_document(document);
      generator.index_text(docs.texts[doc]);
      document.set_data(docs.texts[doc]);
      document.add_value(0, Xapian::sortable_serialise(doc));
      document.add_boolean_term("Q" + std::to_string(doc));
      db.add_document(document);
    }
    db.commit();
  }
  report(state);
}
BENCHMARK(BM_XapianBuild)->Unit(benchmark::kMillisecond);

}  // namespace
