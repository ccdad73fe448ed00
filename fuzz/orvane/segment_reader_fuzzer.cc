// A segment folder with one component file replaced: a segment of a few
// documents is written once; each input names a component (".term",
// ".idx", ".pos", ".fieldnorm", ".del", ".store" or ".fast"), a byte offset
// and bytes to write there, and the component is written again with that
// change and a correct footer (as a careless writer would leave it). The
// segment reader then opens the segment and reads every field's terms,
// postings, positions and field norms, the fast field of every document and
// the alive documents. Any error is
// fine; a crash, a program fault or an endless walk is not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orvane/common/bitset.h"
#include "orvane/directory/mmap_directory.h"
#include "orvane/fastfield/fast_fields_writer.h"
#include "orvane/fieldnorm/fieldnorm_writer.h"
#include "orvane/index/segment_reader.h"
#include "orvane/postings/postings_writer.h"
#include "orvane/tokenizer/pre_tokenized_stream.h"
#include "segment_mutation.h"

namespace {

using namespace orvane;

constexpr auto& kKinds = orvane_fuzz::kComponentKinds;

struct Fixture {
  orvane_fuzz::TempFolder folder{"orvane_fuzz_segment"};
  std::optional<Index> index;
  std::optional<Segment> segment;
  std::map<SegmentFileKind, std::vector<std::uint8_t>> payloads;
  std::vector<Field> fields;
};

using orvane_fuzz::write_component;

Fixture build() {
  Fixture f;
  SchemaBuilder builder;
  f.fields.push_back(builder.add_text_field(
      "body", TextOptions{}.set_indexing_options(
                  TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqsAndPositions))));
  f.fields.push_back(builder.add_text_field(
      "tags", TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs))));
  f.fields.push_back(builder.add_field(FieldEntry::new_u64("id", {.indexed = true, .fast = true})));
  const Schema schema = std::move(builder).build();
  auto index = Index::create_in_dir(f.folder.path(), schema);
  if (!index) std::abort();
  f.index.emplace(*index);

  constexpr std::uint32_t kDocs = 300;
  IndexingContext context;
  PerFieldPostingsWriter writers = PerFieldPostingsWriter::for_schema(schema);
  FieldNormsWriter norms = FieldNormsWriter::for_schema(schema);
  auto fast = FastFieldsWriter::from_schema_and_tokenizer_manager(schema, TokenizerManager::default_manager());
  if (!fast) std::abort();
  IndexingTerm term;
  const char* words[] = {"a", "b", "c", "d", "e"};
  for (std::uint32_t doc = 0; doc < kDocs; ++doc) {
    for (std::size_t i = 0; i < 2; ++i) {
      std::vector<Token> tokens;
      for (std::uint32_t k = 0; k < 1 + (doc + i) % 4; ++k) {
        Token token;
        token.position = k;
        token.text = words[(doc * 7 + k * 3 + i) % 5];
        tokens.push_back(token);
      }
      const std::uint32_t count = static_cast<std::uint32_t>(tokens.size());
      term.clear_with_field(f.fields[i]);
      PreTokenizedStream stream(PreTokenizedString{"", std::move(tokens)});
      IndexingPosition position;
      writers.get_for_field(f.fields[i]).index_text(doc, stream, term, context, position);
      norms.record(doc, f.fields[i], count);
    }
    term.clear_with_field(f.fields[2]);
    term.set_u64(doc % 17);
    writers.get_for_field(f.fields[2]).subscribe(doc, 0, term.serialized_term(), context);
    CompactDoc fast_doc;
    fast_doc.add_u64(f.fields[2], doc % 17);
    if (!fast->add_document(fast_doc)) std::abort();
  }
  norms.fill_up_to_max_doc(kDocs);
  const Segment empty = f.index->new_segment();
  const Segment segment(*f.index, empty.meta().with_max_doc(kDocs).with_delete_meta(3, 1));
  auto norm_out = segment.open_write(SegmentFileKind::FieldNorms);
  if (!norm_out || !std::move(norms).serialize(FieldNormsSerializer::from_write(std::move(*norm_out)))) std::abort();
  auto norm_file = segment.open_read(SegmentFileKind::FieldNorms);
  auto norm_readers = FieldNormReaders::open(*norm_file);
  auto serializer = InvertedIndexSerializer::open(segment);
  if (!norm_readers || !serializer) std::abort();
  if (!serialize_postings(std::move(context), schema, writers, *norm_readers, *serializer)) std::abort();
  if (!std::move(*serializer).close()) std::abort();
  BitSet alive = BitSet::with_max_value_and_full(kDocs);
  for (std::uint32_t doc : {4u, 100u, 299u}) alive.remove(doc);
  VecWriter del;
  if (!alive.serialize(del)) std::abort();
  if (!write_component(segment, SegmentFileKind::Deletes, del.bytes())) std::abort();
  VecWriter fast_file;
  if (!fast->serialize(fast_file)) std::abort();
  if (!write_component(segment, SegmentFileKind::Store, {}) ||
      !write_component(segment, SegmentFileKind::FastFields, fast_file.bytes())) {
    std::abort();
  }
  f.payloads = orvane_fuzz::read_payloads(segment, kKinds);
  f.segment.emplace(segment);
  return f;
}

Fixture& fixture() {
  static Fixture f = build();
  return f;
}

void exercise(const SegmentReader& reader, const std::vector<Field>& fields) {
  AliveDocIds alive = reader.doc_ids_alive();
  while (alive.next()) {
  }
  if (auto ids = reader.fast_fields().u64("id")) {
    for (std::uint32_t doc = 0; doc < reader.max_doc() + 2; ++doc) (void)ids->first(doc);
  }
  for (const Field field : fields) {
    if (auto norms = reader.get_fieldnorms_reader(field)) {
      for (std::uint32_t doc = 0; doc < reader.max_doc() + 2; ++doc) (void)norms->fieldnorm(doc);
    }
    auto inverted = reader.inverted_index(field);
    if (!inverted) continue;
    auto stream = (*inverted)->terms().stream();
    if (!stream) continue;
    for (std::size_t terms = 0; terms < 1000; ++terms) {
      auto more = stream->advance();
      if (!more || !*more) break;
      auto postings = (*inverted)->read_postings_from_terminfo(stream->value(), IndexRecordOption::WithFreqsAndPositions);
      if (!postings) continue;
      if (reader.alive_bitset()) (void)postings->doc_freq_given_deletes(*reader.alive_bitset());
      std::vector<std::uint32_t> positions;
      const std::uint64_t max_steps = (std::uint64_t{postings->doc_freq()} / 128 + 2) * 128;
      std::uint64_t steps = 0;
      for (std::uint32_t doc = postings->doc(); doc < DOC_END; doc = postings->advance()) {
        if (++steps > max_steps) __builtin_trap();
        positions.clear();
        (void)postings->append_positions_with_offset(0, positions);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Fixture& f = fixture();
  orvane_fuzz::with_input_damage(*f.index, *f.segment, kKinds, f.payloads, data, size, [&] {
    if (auto reader = SegmentReader::open(*f.segment)) exercise(*reader, f.fields);
  });
  return 0;
}
