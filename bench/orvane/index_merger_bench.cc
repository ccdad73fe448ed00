// Segment merging in documents per second: 8 segments of 2,500 documents
// each (a stored, positioned text field and an indexed, fast, stored u64
// id), written once by the segment writer, are merged into one by the index
// merger, without deletes and with every tenth document deleted. Beside it,
// Xapian compacts 8 databases of the same documents (with and without the
// same deletes) into one, as a peer in the same run. Items are the live
// documents of the merged result.
#include <xapian.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvane/index/index.h"
#include "orvane/indexer/delete_application.h"
#include "orvane/indexer/index_merger.h"
#include "orvane/indexer/segment_writer.h"
#include "text_corpus.h"

namespace {

constexpr std::uint32_t kSegments = 8;
constexpr std::uint32_t kDocsPerSegment = 2'500;

std::vector<std::uint32_t> deleted_docs() {
  std::vector<std::uint32_t> docs;
  for (std::uint32_t doc = 0; doc < kDocsPerSegment; doc += 10) docs.push_back(doc);
  return docs;
}

std::uint32_t live_docs(bool with_deletes) {
  return kSegments * (kDocsPerSegment - (with_deletes ? static_cast<std::uint32_t>(deleted_docs().size()) : 0));
}

const std::vector<std::string>& texts() {
  static const orvane_bench::TextCorpus corpus = orvane_bench::make_text_corpus(kSegments * kDocsPerSegment, 94);
  return corpus.texts;
}

using orvane_bench::TempDir;

// Matches the deleted documents; only visited without scores.
class DeleteDocs final : public orvane::Weight {
 public:
  orvane::Result<std::unique_ptr<orvane::Scorer>> scorer(const orvane::SegmentReader&, float) const override {
    return std::unexpected(orvane::OrvaneError::internal_error("a delete matcher has no scorer"));
  }
  orvane::Result<orvane::Explanation> explain(const orvane::SegmentReader&, std::uint32_t) const override {
    return std::unexpected(orvane::OrvaneError::internal_error("a delete matcher explains nothing"));
  }
  orvane::Result<void> for_each_no_score(const orvane::SegmentReader&,
                                         const DocBatchCallback& callback) const override {
    callback(deleted_docs());
    return {};
  }
};

// The 8 segments, written once; the deleted form shares their files.
struct OrvaneSources {
  TempDir dir;
  std::optional<orvane::Index> index;
  std::vector<orvane::Segment> plain;
  std::vector<orvane::Segment> with_deletes;
  std::string error;
};

void build(OrvaneSources& s) {
  {
    const auto [schema, body, id] = orvane_bench::body_and_id_schema();
    if (!s.dir.ok()) {
      s.error = "mkdtemp failed";
      return;
    }
    auto index = orvane::Index::create_in_dir(s.dir.path(), schema);
    if (!index) {
      s.error = index.error().to_string();
      return;
    }
    s.index.emplace(std::move(*index));
    for (std::uint32_t seg = 0; seg < kSegments; ++seg) {
      auto writer = orvane::SegmentWriter::for_segment(orvane::kMemoryBudgetNumBytesMin, s.index->new_segment());
      if (!writer) {
        s.error = writer.error().to_string();
        return;
      }
      for (std::uint32_t doc = 0; doc < kDocsPerSegment; ++doc) {
        const std::uint32_t global = seg * kDocsPerSegment + doc;
        orvane::CompactDoc document;
        document.add_u64(id, global);
        document.add_text(body, texts()[global]);
        if (!writer->add_document(orvane::AddOperation{global, std::move(document)})) {
          s.error = "add_document failed";
          return;
        }
      }
      const orvane::Segment segment = writer->segment().with_max_doc(writer->max_doc());
      if (!std::move(*writer).finalize()) {
        s.error = "finalize failed";
        return;
      }
      orvane::DeleteQueue queue;
      orvane::SegmentEntry entry(segment.meta(), queue.cursor(), std::nullopt);
      queue.push(orvane::DeleteOperation{1'000'000, std::make_unique<DeleteDocs>()});
      if (auto advanced = orvane::advance_deletes(segment, entry, 1'000'001); !advanced) {
        s.error = advanced.error().to_string();
        return;
      }
      s.plain.push_back(segment);
      s.with_deletes.push_back(orvane::Segment(*s.index, entry.meta()));
    }
  }
}

OrvaneSources& orvane_sources() {
  static OrvaneSources sources;
  static const bool built = (build(sources), true);
  (void)built;
  return sources;
}

void BM_IndexMergerMerge(benchmark::State& state) {
  const bool with_deletes = state.range(0) != 0;
  OrvaneSources& sources = orvane_sources();
  if (!sources.error.empty()) {
    state.SkipWithError(sources.error.c_str());
    return;
  }
  const std::vector<orvane::Segment>& segments = with_deletes ? sources.with_deletes : sources.plain;
  for (auto _ : state) {
    auto merger = orvane::IndexMerger::open(sources.index->schema(), segments);
    const orvane::Segment target = sources.index->new_segment();
    auto serializer = orvane::SegmentSerializer::for_segment(target);
    if (!merger || !serializer) {
      state.SkipWithError("opening the merge failed");
      return;
    }
    auto max_doc = merger->write(std::move(*serializer));
    if (!max_doc || *max_doc != live_docs(with_deletes)) {
      state.SkipWithError("the merge failed");
      return;
    }
    state.PauseTiming();
    for (const std::string& name : target.meta().list_files()) (void)sources.index->directory().delete_file(name);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * live_docs(with_deletes));
}
BENCHMARK(BM_IndexMergerMerge)->Arg(0)->Arg(1)->ArgName("deletes")->Unit(benchmark::kMillisecond);

// 8 Xapian databases of the same documents, with and without the deletes.
struct XapianSources {
  TempDir dir;
  std::vector<std::string> plain;
  std::vector<std::string> with_deletes;
};

void build(XapianSources& s) {
  if (!s.dir.ok()) return;
  {
    for (int deletes = 0; deletes < 2; ++deletes) {
      for (std::uint32_t seg = 0; seg < kSegments; ++seg) {
        const std::string path = s.dir.path() + "/db" + std::to_string(deletes) + "_" + std::to_string(seg);
        Xapian::WritableDatabase db(path, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
        Xapian::TermGenerator generator;
        for (std::uint32_t doc = 0; doc < kDocsPerSegment; ++doc) {
          const std::uint32_t global = seg * kDocsPerSegment + doc;
          Xapian::Document document;
          generator.set_document(document);
          generator.index_text(texts()[global]);
          document.set_data(texts()[global]);
          document.add_value(0, Xapian::sortable_serialise(global));
          db.add_document(document);
        }
        if (deletes) {
          for (std::uint32_t doc : deleted_docs()) db.delete_document(doc + 1);
        }
        db.commit();
        (deletes ? s.with_deletes : s.plain).push_back(path);
      }
    }
  }
}

const XapianSources& xapian_sources() {
  static XapianSources sources;
  static const bool built = (build(sources), true);
  (void)built;
  return sources;
}

void BM_XapianCompact(benchmark::State& state) {
  const bool with_deletes = state.range(0) != 0;
  const XapianSources& sources = xapian_sources();
  if (!sources.dir.ok()) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  for (auto _ : state) {
    Xapian::Database combined;
    for (const std::string& path : with_deletes ? sources.with_deletes : sources.plain) {
      combined.add_database(Xapian::Database(path));
    }
    const std::string output = sources.dir.path() + "/compacted";
    combined.compact(output);
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove_all(output, ignored);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * live_docs(with_deletes));
}
BENCHMARK(BM_XapianCompact)->Arg(0)->Arg(1)->ArgName("deletes")->Unit(benchmark::kMillisecond);

}  // namespace
