// Term queries with top-k over a damaged segment: an index of one segment
// (full postings blocks with block-max data, a field with field norms and
// one without) is written once; each input names the postings or the
// field-norm component, a byte offset and bytes to write there, and the
// component is written again with that change and a correct footer. Every
// word of both fields is then searched through a searcher: pruned top-k,
// exhaustive visits, counts and explanations. Any error is fine; a crash, a
// program fault or an endless walk is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/collector/top_score_collector.h"
#include "orvane/indexer/index_writer.h"
#include "orvane/indexer/merge_policy.h"
#include "orvane/query/term_query.h"
#include "orvane/reader/index_reader.h"
#include "segment_mutation.h"

namespace {

using namespace orvane;

constexpr SegmentFileKind kDamaged[] = {SegmentFileKind::Postings, SegmentFileKind::FieldNorms};
constexpr const char* kWords[] = {"a", "b", "c", "d", "e"};

struct Fixture {
  orvane_fuzz::TempFolder folder{"orvane_fuzz_term_query"};
  std::optional<Index> index;
  std::optional<Segment> segment;
  std::map<SegmentFileKind, std::vector<std::uint8_t>> payloads;
  std::vector<Field> fields;
};

Fixture build() {
  Fixture f;
  SchemaBuilder builder;
  const auto text = [](bool fieldnorms) {
    return TextOptions{}.set_indexing_options(
        TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs).set_fieldnorms(fieldnorms));
  };
  f.fields.push_back(builder.add_text_field("body", text(true)));
  f.fields.push_back(builder.add_text_field("plain", text(false)));
  const Schema schema = std::move(builder).build();
  auto index = Index::create_in_dir(f.folder.path(), schema);
  if (!index) std::abort();
  f.index.emplace(*index);
  auto writer = f.index->writer_with_num_threads(1, 15'000'000);
  if (!writer) std::abort();
  writer->set_merge_policy(std::make_shared<NoMergePolicy>());
  for (std::uint32_t doc = 0; doc < 700; ++doc) {
    CompactDoc compact;
    for (std::size_t i = 0; i < 2; ++i) {
      std::string body;
      for (std::uint32_t k = 0; k < 1 + (doc * 13 + i) % 40; ++k) {
        if (k > 0) body += ' ';
        body += kWords[(doc * 7 + k * k * 3 + i) % 5];
      }
      compact.add_text(f.fields[i], body);
    }
    if (!writer->add_document(std::move(compact))) std::abort();
  }
  if (!writer->commit()) std::abort();
  auto segments = f.index->searchable_segments();
  if (!segments || segments->size() != 1) std::abort();
  f.segment.emplace(segments->front());
  f.payloads = orvane_fuzz::read_payloads(*f.segment, kDamaged);
  return f;
}

Fixture& fixture() {
  static Fixture f = build();
  return f;
}

void exercise(const Index& index, const std::vector<Field>& fields) {
  auto reader = index.reader_builder().reload_mode(ReloadMode::Manual).try_into();
  if (!reader) return;
  const Searcher searcher = reader->searcher();
  for (const Field field : fields) {
    for (const char* word : kWords) {
      const TermQuery query(Term::from_field_text(field, word), IndexRecordOption::WithFreqs);
      for (std::size_t k : {1u, 10u}) (void)searcher.search(query, TopDocs::with_limit(k));
      (void)query.count(searcher);
      auto weight = query.weight(ScoringMode::with_scores(searcher, searcher));
      if (!weight) continue;
      const SegmentReader& segment = searcher.segment_reader(0);
      std::uint64_t visits = 0;
      (void)(*weight)->for_each(segment, [&](std::uint32_t, float) {
        if (++visits > 2 * std::uint64_t{DOC_END}) __builtin_trap();
      });
      for (std::uint32_t doc : {0u, 1u, 350u, 699u}) (void)(*weight)->explain(segment, doc);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Fixture& f = fixture();
  orvane_fuzz::with_input_damage(*f.index, *f.segment, kDamaged, f.payloads, data, size,
                                 [&] { exercise(*f.index, f.fields); });
  return 0;
}
