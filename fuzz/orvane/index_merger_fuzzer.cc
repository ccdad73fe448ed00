// Merges two segments of which one component file was replaced: both are
// written once by the segment writer (the first in many small store blocks,
// so its store is stacked; the second with deleted documents, so it is
// re-blocked and its fast fields shuffled). Each input names a segment and
// a component (".term", ".idx", ".pos", ".fieldnorm", ".del", ".store" or
// ".fast"), a byte offset and bytes to write there; the component is
// written again with that change and a correct footer. The index merger
// then opens both and writes the merged segment. Any error is fine; a
// crash, a program fault or an endless walk is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvane/index/segment_reader.h"
#include "orvane/indexer/delete_application.h"
#include "orvane/indexer/index_merger.h"
#include "orvane/indexer/segment_writer.h"
#include "segment_mutation.h"

namespace {

using namespace orvane;

constexpr auto& kKinds = orvane_fuzz::kComponentKinds;

// Reports a fixed list of documents of every segment.
class FixedDocs final : public Weight {
 public:
  explicit FixedDocs(std::vector<std::uint32_t> docs) : docs_(std::move(docs)) {}
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader&, float) const override {
    return std::unexpected(OrvaneError::internal_error("a fixed matcher has no scorer"));
  }
  Result<Explanation> explain(const SegmentReader&, std::uint32_t) const override {
    return std::unexpected(OrvaneError::internal_error("a fixed matcher explains nothing"));
  }
  Result<void> for_each_no_score(const SegmentReader&, const DocBatchCallback& callback) const override {
    callback(docs_);
    return {};
  }

 private:
  std::vector<std::uint32_t> docs_;
};

struct Fixture {
  orvane_fuzz::TempFolder folder{"orvane_fuzz_merger"};
  std::optional<Index> index;
  std::vector<Segment> segments;
  std::vector<std::map<SegmentFileKind, std::vector<std::uint8_t>>> payloads;
};

Segment write_segment(const Index& index, const Schema& schema, std::uint32_t first_id, std::uint32_t num_docs) {
  auto writer = SegmentWriter::for_segment(20'000'000, index.new_segment());
  if (!writer) std::abort();
  const Field body = *schema.get_field("body");
  const Field tags = *schema.get_field("tags");
  const Field id = *schema.get_field("id");
  const char* words[] = {"a", "b", "c", "d", "e"};
  for (std::uint32_t doc = 0; doc < num_docs; ++doc) {
    CompactDoc document;
    std::string text;
    for (std::uint32_t k = 0; k < 1 + doc % 4; ++k) text += std::string(words[(doc * 7 + k * 3) % 5]) + " ";
    document.add_text(body, text);
    document.add_text(tags, words[doc % 5]);
    document.add_u64(id, first_id + doc);
    if (!writer->add_document(AddOperation{doc + 1, std::move(document)})) std::abort();
  }
  const Segment segment = writer->segment().with_max_doc(writer->max_doc());
  if (!std::move(*writer).finalize()) std::abort();
  return segment;
}

Fixture build() {
  Fixture f;
  SchemaBuilder builder;
  builder.add_text_field("body", TextOptions{}
                                     .set_indexing_options(TextFieldIndexing{}.set_index_option(
                                         IndexRecordOption::WithFreqsAndPositions))
                                     .set_stored());
  builder.add_text_field("tags", TextOptions{}.set_indexing_options(
                                     TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs)));
  builder.add_field(FieldEntry::new_u64("id", {.indexed = true, .fast = true, .stored = true}));
  const Schema schema = std::move(builder).build();
  auto created = Index::create_in_dir(f.folder.path(), schema);
  if (!created) std::abort();
  IndexSettings settings;
  settings.docstore_blocksize = 64;
  settings.docstore_compress_dedicated_thread = false;
  f.index.emplace(
      Index::open_from_metas(created->directory(), IndexMeta{settings, {}, schema, 0, std::nullopt}, created->inventory()));

  f.segments.push_back(write_segment(*f.index, schema, 0, 60));
  const Segment second = write_segment(*f.index, schema, 1000, 40);
  DeleteQueue queue;
  SegmentEntry entry(second.meta(), queue.cursor(), std::nullopt);
  queue.push(DeleteOperation{50, std::make_unique<FixedDocs>(std::vector<std::uint32_t>{0, 7, 39})});
  if (!advance_deletes(second, entry, 51)) std::abort();
  f.segments.push_back(Segment(*f.index, entry.meta()));

  for (const Segment& segment : f.segments) {
    auto& payloads = f.payloads.emplace_back();
    for (SegmentFileKind kind : kKinds) {
      auto payload = segment.open_read(kind);
      if (!payload) {
        if (kind == SegmentFileKind::Deletes) continue;  // the first segment has none
        std::abort();
      }
      auto bytes = payload->read_bytes();
      payloads[kind].assign(bytes->as_slice().begin(), bytes->as_slice().end());
    }
  }
  return f;
}

Fixture& fixture() {
  static Fixture f = build();
  return f;
}

void merge(const Fixture& f) {
  auto merger = IndexMerger::open(f.index->schema(), f.segments);
  if (!merger) return;
  const Segment target = f.index->new_segment();
  if (auto serializer = SegmentSerializer::for_segment(target)) {
    if (auto max_doc = merger->write(std::move(*serializer))) (void)SegmentReader::open(target.with_max_doc(*max_doc));
  }
  for (const std::string& name : target.meta().list_files()) (void)f.index->directory().delete_file(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Fixture& f = fixture();
  const std::size_t which = (data[0] >> 4) % f.segments.size();
  const SegmentFileKind kind = kKinds[data[0] % std::size(kKinds)];
  const auto found = f.payloads[which].find(kind);
  if (found == f.payloads[which].end()) return 0;
  orvane_fuzz::with_damaged_component(*f.index, f.segments[which], kind, found->second,
                                      orvane_fuzz::mutate_payload(found->second, data, size), [&] { merge(f); });
  return 0;
}
