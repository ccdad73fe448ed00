#include "orvane/indexer/segment_writer.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/debug_quote.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/tokenizer/facet_tokenizer.h"
#include "orvane/tokenizer/pre_tokenized_stream.h"

namespace orvane {
namespace {

constexpr std::size_t kTableSlotBytes = 8;
constexpr unsigned kMinTableBits = 10;
constexpr unsigned kMaxTableBits = 19;
constexpr std::size_t kInitialOpstampCapacity = 1000;

// The analyzer name of a field: the one its text indexing options name,
// else "default".
std::string_view analyzer_name(const FieldEntry& entry) {
  const FieldType& type = entry.field_type();
  if (const auto* text = type.options_if<TextOptions>(); text != nullptr && text->indexing) {
    return text->indexing->tokenizer.name();
  }
  if (const auto* json = type.options_if<JsonObjectOptions>(); json != nullptr && json->indexing) {
    return json->indexing->tokenizer.name();
  }
  return "default";
}

OrvaneError expected_kind_error(const FieldEntry& entry) {
  return OrvaneError::schema_error(fmt::format("Expected a {} for field {}", type_name(entry.field_type().value_type()),
                                               quarn::base::debug_quoted(entry.name())));
}

// Hands the leaf to `set` when it holds a `T`; false otherwise.
template <typename T, typename Set>
bool set_if(const ReferenceValueLeaf& leaf, Set&& set) {
  const T* value = std::get_if<T>(&leaf);
  if (value == nullptr) return false;
  set(*value);
  return true;
}

// Sets the term value of a single-valued field; false when `leaf` is not
// of the field's kind.
bool set_term_value(FieldType::Kind kind, const ReferenceValueLeaf& leaf, IndexingTerm& term) {
  switch (kind) {
    case FieldType::Kind::U64:
      return set_if<std::uint64_t>(leaf, [&](std::uint64_t v) { term.set_u64(v); });
    case FieldType::Kind::I64:
      return set_if<std::int64_t>(leaf, [&](std::int64_t v) { term.set_i64(v); });
    case FieldType::Kind::F64:
      return set_if<double>(leaf, [&](double v) { term.set_f64(v); });
    case FieldType::Kind::Bool:
      return set_if<bool>(leaf, [&](bool v) { term.set_bool(v); });
    case FieldType::Kind::Date:
      return set_if<DateTime>(leaf, [&](DateTime v) { term.set_date(v); });
    case FieldType::Kind::Bytes:
      return set_if<BytesView>(leaf, [&](const BytesView& v) { term.set_bytes(v.bytes); });
    case FieldType::Kind::IpAddr:
      return set_if<Ipv6Addr>(leaf, [&](const Ipv6Addr& v) { term.set_ip_addr(v); });
    case FieldType::Kind::Str:
    case FieldType::Kind::Facet:
    case FieldType::Kind::JsonObject:
      break;
  }
  quarn::base::program_fault("set_term_value called for a field that is not single-valued");
}

}  // namespace

std::optional<std::size_t> compute_initial_table_size(std::size_t per_thread_memory_budget) {
  const std::size_t table_memory_upper_bound = per_thread_memory_budget / 3;
  for (unsigned bits = kMaxTableBits + 1; bits-- > kMinTableBits;) {
    const std::size_t slots = std::size_t{1} << bits;
    if (slots * kTableSlotBytes < table_memory_upper_bound) return slots;
  }
  return std::nullopt;
}

SegmentWriter::SegmentWriter(std::size_t table_size, Schema schema, SegmentSerializer segment_serializer,
                             FastFieldsWriter fast_field_writers, std::vector<TextAnalyzer> per_field_text_analyzers)
    : ctx_(table_size),
      per_field_postings_writers_(PerFieldPostingsWriter::for_schema(schema)),
      fieldnorms_writer_(FieldNormsWriter::for_schema(schema)),
      segment_serializer_(std::move(segment_serializer)),
      fast_field_writers_(std::move(fast_field_writers)),
      per_field_text_analyzers_(std::move(per_field_text_analyzers)),
      schema_(std::move(schema)) {
  doc_opstamps_.reserve(kInitialOpstampCapacity);
  term_buffer_.clear_with_field(Field::from_field_id(0));
}

Result<SegmentWriter> SegmentWriter::for_segment(std::size_t memory_budget_in_bytes, Segment segment) {
  Schema schema = segment.schema();
  const TokenizerManager& tokenizer_manager = segment.index().tokenizers();
  const TokenizerManager& fast_field_tokenizer_manager = segment.index().fast_field_tokenizers();
  const std::optional<std::size_t> table_size = compute_initial_table_size(memory_budget_in_bytes);
  if (!table_size) {
    return std::unexpected(OrvaneError::invalid_argument(
        fmt::format("per thread memory budget (={}) is too small. Raise the memory budget or lower the number of "
                    "threads.",
                    memory_budget_in_bytes)));
  }
  SegmentSerializer segment_serializer = QUARN_TRY(SegmentSerializer::for_segment(segment));
  std::vector<TextAnalyzer> per_field_text_analyzers;
  per_field_text_analyzers.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.entries()) {
    std::optional<TextAnalyzer> analyzer = tokenizer_manager.get(analyzer_name(entry));
    if (!analyzer) {
      return std::unexpected(OrvaneError::schema_error(fmt::format("Error getting tokenizer for field: {}", entry.name())));
    }
    per_field_text_analyzers.push_back(std::move(*analyzer));
  }
  FastFieldsWriter fast_field_writers =
      QUARN_TRY(FastFieldsWriter::from_schema_and_tokenizer_manager(schema, fast_field_tokenizer_manager));
  return SegmentWriter(*table_size, std::move(schema), std::move(segment_serializer), std::move(fast_field_writers),
                       std::move(per_field_text_analyzers));
}

Result<void> SegmentWriter::check_not_failed() const {
  if (failure_) return std::unexpected(*failure_);
  return {};
}

Result<void> SegmentWriter::add_document(AddOperation add_operation) {
  QUARN_TRY(check_not_failed());
  const CompactDoc& document = add_operation.document;
  Result<void> added = [&]() -> Result<void> {
    // Checked before anything is recorded: the fast-field writer and the
    // store look every field up in the schema.
    for (std::size_t i = 0; i < document.len(); ++i) {
      const Field field = document.field_value(i).first;
      if (field.field_id() >= schema_.num_fields()) {
        return std::unexpected(
            OrvaneError::invalid_argument(fmt::format("document field {} is not in the schema", field.field_id())));
      }
    }
    const std::uint32_t doc_id = max_doc_;
    doc_opstamps_.push_back(add_operation.opstamp);
    QUARN_TRY(fast_field_writers_.add_document(document));
    QUARN_TRY(index_document(doc_id, document));
    QUARN_TRY(segment_serializer_.store_writer().store(document, schema_));
    ++max_doc_;
    return {};
  }();
  if (!added) failure_ = added.error();
  return added;
}

Result<void> SegmentWriter::index_document(std::uint32_t doc_id, const CompactDoc& document) {
  std::vector<std::pair<Field, CompactDocValue>> field_values;
  field_values.reserve(document.len());
  for (std::size_t i = 0; i < document.len(); ++i) field_values.push_back(document.field_value(i));
  std::stable_sort(field_values.begin(), field_values.end(),
                   [](const auto& a, const auto& b) { return a.first.field_id() < b.first.field_id(); });
  std::vector<CompactDocValue> values;
  for (std::size_t start = 0; start < field_values.size();) {
    const Field field = field_values[start].first;
    values.clear();
    std::size_t end = start;
    for (; end < field_values.size() && field_values[end].first == field; ++end) {
      values.push_back(field_values[end].second);
    }
    QUARN_TRY(index_field_values(doc_id, field, values));
    start = end;
  }
  return {};
}

Result<void> SegmentWriter::index_field_values(std::uint32_t doc_id, Field field,
                                               const std::vector<CompactDocValue>& values) {
  const FieldEntry& entry = schema_.get_field_entry(field);
  if (!entry.is_indexed()) return {};
  PostingsWriter& postings_writer = per_field_postings_writers_.get_for_field(field);
  term_buffer_.clear_with_field(field);
  const FieldType::Kind kind = entry.field_type().kind();
  switch (kind) {
    case FieldType::Kind::Str: {
      IndexingPosition indexing_position;
      TextAnalyzer& analyzer = per_field_text_analyzers_[field.field_id()];
      for (const CompactDocValue& value : values) {
        const auto view = value.as_value();
        const auto* leaf = std::get_if<ReferenceValueLeaf>(&view);
        if (leaf == nullptr) continue;
        if (const auto* text = std::get_if<std::string_view>(leaf)) {
          BoxTokenStream stream = analyzer.token_stream(*text);
          postings_writer.index_text(doc_id, stream, term_buffer_, ctx_, indexing_position);
        } else if (const auto* pre_tokenized = std::get_if<PreTokenizedString>(leaf)) {
          PreTokenizedStream stream(*pre_tokenized);
          postings_writer.index_text(doc_id, stream, term_buffer_, ctx_, indexing_position);
        }
      }
      if (entry.has_fieldnorms()) fieldnorms_writer_.record(doc_id, field, indexing_position.num_tokens);
      return {};
    }
    case FieldType::Kind::Facet: {
      FacetTokenizer facet_tokenizer;
      for (const CompactDocValue& value : values) {
        const auto view = value.as_value();
        const auto* leaf = std::get_if<ReferenceValueLeaf>(&view);
        const auto* facet = leaf != nullptr ? std::get_if<FacetStr>(leaf) : nullptr;
        if (facet == nullptr) return std::unexpected(expected_kind_error(entry));
        FacetTokenStream stream = facet_tokenizer.token_stream(facet->encoded);
        IndexingPosition indexing_position;
        postings_writer.index_text(doc_id, stream, term_buffer_, ctx_, indexing_position);
      }
      return {};
    }
    case FieldType::Kind::JsonObject: {
      const auto& options = entry.field_type().options<JsonObjectOptions>();
      TextAnalyzer& analyzer = per_field_text_analyzers_[field.field_id()];
      json_positions_per_path_.clear();
      json_path_writer_.set_expand_dots(options.expand_dots_enabled);
      for (const CompactDocValue& value : values) {
        json_path_writer_.clear();
        index_json_value(doc_id, value, analyzer, term_buffer_, json_path_writer_, postings_writer, ctx_,
                         json_positions_per_path_);
      }
      // JSON terms leave their path id and type behind; the next field
      // starts from the field bytes alone.
      term_buffer_.truncate_value_bytes(0);
      return {};
    }
    case FieldType::Kind::U64:
    case FieldType::Kind::I64:
    case FieldType::Kind::F64:
    case FieldType::Kind::Bool:
    case FieldType::Kind::Date:
    case FieldType::Kind::Bytes:
    case FieldType::Kind::IpAddr: {
      for (const CompactDocValue& value : values) {
        const auto view = value.as_value();
        const auto* leaf = std::get_if<ReferenceValueLeaf>(&view);
        if (leaf == nullptr || !set_term_value(kind, *leaf, term_buffer_)) {
          term_buffer_.truncate_value_bytes(0);
          return std::unexpected(expected_kind_error(entry));
        }
        postings_writer.subscribe(doc_id, 0, term_buffer_.serialized_term(), ctx_);
      }
      term_buffer_.truncate_value_bytes(0);
      if (entry.has_fieldnorms()) {
        fieldnorms_writer_.record(doc_id, field, static_cast<std::uint32_t>(values.size()));
      }
      return {};
    }
  }
  return {};
}

std::size_t SegmentWriter::mem_usage() const {
  return ctx_.mem_usage() + fieldnorms_writer_.mem_usage() + fast_field_writers_.mem_usage() +
         segment_serializer_.mem_usage();
}

Result<std::vector<std::uint64_t>> SegmentWriter::finalize() && {
  QUARN_TRY(check_not_failed());
  fieldnorms_writer_.fill_up_to_max_doc(max_doc_);
  spdlog::debug("remap-and-write");
  std::optional<FieldNormsSerializer> fieldnorms_serializer = segment_serializer_.extract_fieldnorms_serializer();
  quarn::base::check_invariant(fieldnorms_serializer.has_value(), "the fieldnorms serializer was taken twice");
  QUARN_TRY(std::move(fieldnorms_writer_).serialize(std::move(*fieldnorms_serializer)));
  const FileSlice fieldnorm_data = QUARN_TRY(segment_serializer_.segment().open_read(SegmentFileKind::FieldNorms));
  const FieldNormReaders fieldnorm_readers = QUARN_TRY(FieldNormReaders::open(fieldnorm_data));
  QUARN_TRY(serialize_postings(std::move(ctx_), schema_, per_field_postings_writers_, fieldnorm_readers,
                               segment_serializer_.postings_serializer()));
  spdlog::debug("fastfield-serialize");
  QUARN_TRY(fast_field_writers_.serialize(segment_serializer_.fast_field_write()));
  spdlog::debug("serializer-close");
  QUARN_TRY(std::move(segment_serializer_).close());
  return std::move(doc_opstamps_);
}

}  // namespace orvane
