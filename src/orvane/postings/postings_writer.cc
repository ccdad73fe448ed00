#include "orvane/postings/postings_writer.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include <spdlog/spdlog.h>

#include "base/endian.h"
#include "base/program_fault.h"
#include "base/try.h"

namespace orvane {

template <typename Recorder>
void SpecializedPostingsWriter<Recorder>::subscribe(std::uint32_t doc, std::uint32_t position, ByteView term,
                                                    IndexingContext& context) {
  ++total_num_tokens_;
  MemoryArena& arena = context.arena;
  context.term_index.mutate_or_create<Recorder>(term, arena, [&](std::optional<Recorder> current) {
    Recorder recorder = current.value_or(Recorder{});
    if (!current) {
      recorder.new_doc(doc, arena);
    } else if (recorder.current_doc() != doc) {
      recorder.close_doc(arena);
      recorder.new_doc(doc, arena);
    }
    recorder.record_position(position, arena);
    return recorder;
  });
}

template <typename Recorder>
void SpecializedPostingsWriter<Recorder>::index_text(std::uint32_t doc, TokenStream& stream,
                                                     IndexingTerm& term_buffer, IndexingContext& context,
                                                     IndexingPosition& indexing_position) {
  const std::size_t prefix_len = term_buffer.value_bytes().size();
  std::uint32_t count = 0;
  std::uint32_t end = indexing_position.end_position;
  while (stream.advance()) {
    const Token& token = stream.token();
    if (token.text.size() > MAX_TOKEN_LEN) {
      spdlog::warn(
          "A token exceeding MAX_TOKEN_LEN ({}>{}) was dropped. Search for MAX_TOKEN_LEN in the documentation for "
          "more information.",
          token.text.size(), MAX_TOKEN_LEN);
      continue;
    }
    term_buffer.truncate_value_bytes(prefix_len);
    term_buffer.append_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(token.text.data()), token.text.size()));
    // Positions are 32-bit and wrap like the stored deltas.
    const std::uint32_t position = indexing_position.end_position + static_cast<std::uint32_t>(token.position);
    end = std::max(end, position + static_cast<std::uint32_t>(token.position_length));
    subscribe(doc, position, term_buffer.serialized_term(), context);
    ++count;
  }
  // One free position between consecutive values of the field.
  indexing_position.end_position = end + 1;
  indexing_position.num_tokens += count;
  term_buffer.truncate_value_bytes(prefix_len);
}

template <typename Recorder>
IoResult<void> SpecializedPostingsWriter<Recorder>::serialize_one_term(ByteView term, const Recorder& recorder,
                                                                       const IndexingContext& context,
                                                                       FieldSerializer& serializer,
                                                                       BufferLender& lender) {
  QUARN_TRY(serializer.new_term(term, recorder.term_doc_freq().value_or(0), Recorder::kHasTermFreq));
  recorder.serialize(context.arena, serializer, lender);
  return serializer.close_term();
}

template <typename Recorder>
IoResult<void> SpecializedPostingsWriter<Recorder>::serialize(std::span<const TermRef> terms,
                                                              const std::vector<std::string>&,
                                                              const IndexingContext& context,
                                                              FieldSerializer& serializer) const {
  BufferLender lender;
  for (const TermRef& term : terms) {
    const Recorder recorder = SharedArenaHashMap::read_value<Recorder>(context.arena, term.recorder_addr);
    QUARN_TRY(serialize_one_term(term.term_bytes, recorder, context, serializer, lender));
  }
  return {};
}

namespace {

// Type codes of the JSON leaves recorded through `subscribe`.
bool is_non_text_json_code(std::uint8_t code) {
  return std::string_view("bdfhijopu").find(static_cast<char>(code)) != std::string_view::npos;
}

}  // namespace

template <typename Recorder>
IoResult<void> JsonPostingsWriter<Recorder>::serialize(std::span<const TermRef> terms,
                                                       const std::vector<std::string>& ordered_paths,
                                                       const IndexingContext& context,
                                                       FieldSerializer& serializer) const {
  BufferLender lender;
  std::vector<std::uint8_t> json_term;
  json_term.reserve(48);
  std::optional<std::uint32_t> previous_path;
  std::size_t prefix_len = 0;
  for (const TermRef& term : terms) {
    if (previous_path != term.path_id) {
      quarn::base::check_invariant(term.path_id < ordered_paths.size(), "JSON path id without a path");
      json_term.clear();
      for (const char c : ordered_paths[term.path_id]) json_term.push_back(c == '\0' ? '0' : static_cast<std::uint8_t>(c));
      json_term.push_back(0);
      prefix_len = json_term.size();
      previous_path = term.path_id;
    }
    json_term.resize(prefix_len);
    json_term.insert(json_term.end(), term.term_bytes.begin(), term.term_bytes.end());
    const std::uint8_t code = term.term_bytes.empty() ? 0 : term.term_bytes[0];
    if (code == type_code(Type::Str)) {
      const Recorder recorder = SharedArenaHashMap::read_value<Recorder>(context.arena, term.recorder_addr);
      QUARN_TRY(SpecializedPostingsWriter<Recorder>::serialize_one_term(json_term, recorder, context, serializer,
                                                                        lender));
    } else if (is_non_text_json_code(code)) {
      const DocIdRecorder recorder = SharedArenaHashMap::read_value<DocIdRecorder>(context.arena, term.recorder_addr);
      QUARN_TRY(SpecializedPostingsWriter<DocIdRecorder>::serialize_one_term(json_term, recorder, context,
                                                                             serializer, lender));
    } else {
      quarn::base::program_fault("Invalid type code in JSON term");
    }
  }
  return {};
}

template class SpecializedPostingsWriter<DocIdRecorder>;
template class SpecializedPostingsWriter<TermFrequencyRecorder>;
template class SpecializedPostingsWriter<TfAndPositionRecorder>;
template class JsonPostingsWriter<DocIdRecorder>;
template class JsonPostingsWriter<TermFrequencyRecorder>;
template class JsonPostingsWriter<TfAndPositionRecorder>;

namespace {

template <template <typename> class Writer>
std::unique_ptr<PostingsWriter> writer_for(IndexRecordOption option) {
  switch (option) {
    case IndexRecordOption::Basic:
      return std::make_unique<Writer<DocIdRecorder>>();
    case IndexRecordOption::WithFreqs:
      return std::make_unique<Writer<TermFrequencyRecorder>>();
    case IndexRecordOption::WithFreqsAndPositions:
      return std::make_unique<Writer<TfAndPositionRecorder>>();
  }
  quarn::base::program_fault("unknown record option");
}

}  // namespace

std::unique_ptr<PostingsWriter> posting_writer_from_field_entry(const FieldEntry& field_entry) {
  const FieldType& type = field_entry.field_type();
  if (const auto* text = type.options_if<TextOptions>()) {
    return writer_for<SpecializedPostingsWriter>(text->indexing ? text->indexing->record : IndexRecordOption::Basic);
  }
  if (const auto* json = type.options_if<JsonObjectOptions>()) {
    return writer_for<JsonPostingsWriter>(json->indexing ? json->indexing->record : IndexRecordOption::Basic);
  }
  return std::make_unique<SpecializedPostingsWriter<DocIdRecorder>>();
}

PerFieldPostingsWriter PerFieldPostingsWriter::for_schema(const Schema& schema) {
  PerFieldPostingsWriter out;
  for (const FieldEntry& entry : schema.entries()) out.writers_.push_back(posting_writer_from_field_entry(entry));
  return out;
}

Result<void> serialize_postings(IndexingContext context, const Schema& schema,
                                const PerFieldPostingsWriter& per_field_postings_writers,
                                const FieldNormReaders& fieldnorm_readers, InvertedIndexSerializer& serializer) {
  const std::vector<std::uint32_t> ordered_ids = context.path_to_unordered_id.unordered_id_to_ordered_id();
  const std::vector<std::string> ordered_paths = context.path_to_unordered_id.ordered_id_to_path();

  std::vector<TermRef> terms;
  terms.reserve(context.term_index.len());
  for (const auto& [key, addr] : context.term_index.iter(context.arena)) {
    quarn::base::check_invariant(key.size() >= IndexingTerm::kFieldBytes, "indexing term without a field");
    const Field field = Field::from_field_id(quarn::base::load_be<std::uint32_t>(key.data()));
    quarn::base::check_invariant(field.field_id() < schema.num_fields(), "indexing term of an unknown field");
    TermRef term{.field = field, .path_id = 0, .term_bytes = key.subspan(IndexingTerm::kFieldBytes), .recorder_addr = addr};
    if (schema.get_field_entry(field).field_type().kind() == FieldType::Kind::JsonObject) {
      quarn::base::check_invariant(key.size() >= 8, "JSON indexing term without a path id");
      const std::uint32_t unordered = quarn::base::load_be<std::uint32_t>(key.data() + 4);
      quarn::base::check_invariant(unordered < ordered_ids.size(), "JSON path id out of range");
      term.path_id = ordered_ids[unordered];
      term.term_bytes = key.subspan(8);
    }
    terms.push_back(term);
  }
  std::sort(terms.begin(), terms.end(), [](const TermRef& a, const TermRef& b) {
    if (a.field != b.field) return a.field.field_id() < b.field.field_id();
    if (a.path_id != b.path_id) return a.path_id < b.path_id;
    return std::lexicographical_compare(a.term_bytes.begin(), a.term_bytes.end(), b.term_bytes.begin(),
                                        b.term_bytes.end());
  });

  for (std::size_t start = 0; start < terms.size();) {
    const Field field = terms[start].field;
    std::size_t end = start;
    while (end < terms.size() && terms[end].field == field) ++end;
    std::optional<FieldNormReader> fieldnorm_reader = QUARN_TRY(fieldnorm_readers.get_field(field));
    const PostingsWriter& writer = per_field_postings_writers.get_for_field(field);
    FieldSerializer field_serializer =
        QUARN_TRY(serializer.new_field(field, writer.total_num_tokens(), std::move(fieldnorm_reader)));
    QUARN_TRY(writer.serialize(std::span<const TermRef>(terms).subspan(start, end - start), ordered_paths, context,
                               field_serializer));
    QUARN_TRY(std::move(field_serializer).close());
    start = end;
  }
  return {};
}

}  // namespace orvane
