#include "orvane/fastfield/fast_fields_writer.h"

#include <fmt/format.h>

#include "base/debug_quote.h"
#include "base/overloaded.h"
#include "base/try.h"
#include "orvane/indexer/json_utils.h"

namespace orvane {
namespace {

// The column made in advance for a fast field, and whether its values are
// sorted within a row; none for JSON fields, whose columns follow the paths.
struct AdvanceColumn {
  ColumnType type;
  bool sort_values_within_row = false;
};

// The analyzer a fast field's option names, and the column created in
// advance.
struct FastPlan {
  std::optional<std::string_view> analyzer;
  std::optional<AdvanceColumn> column;
};

FastPlan plan_for(const FieldType& type) {
  switch (type.kind()) {
    case FieldType::Kind::Str: {
      const FastFieldTextOptions& fast = type.options<TextOptions>().fast;
      return {fast.tokenizer_name(), AdvanceColumn{ColumnType::Str}};
    }
    case FieldType::Kind::U64:
      return {std::nullopt, AdvanceColumn{ColumnType::U64}};
    case FieldType::Kind::I64:
      return {std::nullopt, AdvanceColumn{ColumnType::I64}};
    case FieldType::Kind::F64:
      return {std::nullopt, AdvanceColumn{ColumnType::F64}};
    case FieldType::Kind::Bool:
      return {std::nullopt, AdvanceColumn{ColumnType::Bool}};
    case FieldType::Kind::Date:
      return {std::nullopt, AdvanceColumn{ColumnType::DateTime}};
    case FieldType::Kind::Facet:
      return {std::nullopt, AdvanceColumn{ColumnType::Str, true}};
    case FieldType::Kind::Bytes:
      return {std::nullopt, AdvanceColumn{ColumnType::Bytes}};
    case FieldType::Kind::JsonObject: {
      const FastFieldTextOptions& fast = type.options<JsonObjectOptions>().fast;
      return {fast.tokenizer_name(), std::nullopt};
    }
    case FieldType::Kind::IpAddr:
      return {std::nullopt, AdvanceColumn{ColumnType::IpAddr}};
  }
  return {};
}

std::int64_t truncate_nanos(std::int64_t nanos, DateTimePrecision precision) {
  // Integer division truncates toward zero: negative times move toward the epoch.
  switch (precision) {
    case DateTimePrecision::Seconds:
      return nanos / 1'000'000'000 * 1'000'000'000;
    case DateTimePrecision::Milliseconds:
      return nanos / 1'000'000 * 1'000'000;
    case DateTimePrecision::Microseconds:
      return nanos / 1'000 * 1'000;
    case DateTimePrecision::Nanoseconds:
      return nanos;
  }
  return nanos;
}

Result<void> record_numerical(ColumnarWriter& writer, std::uint32_t row, std::string_view name,
                              const NumericalValue& value) {
  auto recorded = writer.record_numerical(row, name, value);
  if (!recorded) return std::unexpected(OrvaneError::schema_error(recorded.error().message()));
  return {};
}

void record_text(ColumnarWriter& writer, std::uint32_t row, std::string_view name, std::string_view text,
                 std::optional<TextAnalyzer>& analyzer) {
  if (!analyzer) {
    writer.record_str(row, name, text);
    return;
  }
  BoxTokenStream stream = analyzer->token_stream(text);
  while (stream.advance()) writer.record_str(row, name, stream.token().text);
}

}  // namespace

Result<FastFieldsWriter> FastFieldsWriter::from_schema_and_tokenizer_manager(
    const Schema& schema, const TokenizerManager& tokenizer_manager) {
  FastFieldsWriter writer;
  const std::size_t num_fields = schema.num_fields();
  writer.fast_field_names_.resize(num_fields);
  writer.fast_field_analyzers_.resize(num_fields);
  writer.date_precisions_.assign(num_fields, DateTimePrecision::Seconds);
  writer.expand_dots_.assign(num_fields, false);
  for (std::size_t id = 0; id < num_fields; ++id) {
    const FieldEntry& entry = schema.entries()[id];
    const FieldType& type = entry.field_type();
    if (!entry.is_fast()) continue;
    const FastPlan plan = plan_for(type);
    writer.fast_field_names_[id] = entry.name();
    if (plan.analyzer) {
      std::optional<TextAnalyzer> analyzer = tokenizer_manager.get(*plan.analyzer);
      if (!analyzer) {
        return std::unexpected(OrvaneError::invalid_argument(
            fmt::format("Tokenizer {} not found", quarn::base::debug_quoted(*plan.analyzer))));
      }
      writer.fast_field_analyzers_[id] = std::move(analyzer);
    }
    if (type.kind() == FieldType::Kind::Date) writer.date_precisions_[id] = type.options<DateOptions>().precision;
    if (type.kind() == FieldType::Kind::JsonObject) {
      writer.expand_dots_[id] = type.options<JsonObjectOptions>().expand_dots_enabled;
    }
    if (plan.column) {
      writer.columnar_writer_->record_column_type(entry.name(), plan.column->type,
                                                  plan.column->sort_values_within_row);
    }
  }
  return writer;
}

Result<void> FastFieldsWriter::add_doc_value(std::uint32_t row, Field field, const CompactDocValue& value) {
  const std::uint32_t id = field.field_id();
  if (id >= fast_field_names_.size() || !fast_field_names_[id]) return {};
  const std::string& name = *fast_field_names_[id];
  ColumnarWriter& writer = *columnar_writer_;
  const auto view = value.as_value();
  if (const auto* array = std::get_if<CompactDocArrayIter>(&view)) {
    CompactDocArrayIter elements = *array;
    while (const std::optional<CompactDocValue> element = elements.next()) {
      QUARN_TRY(add_doc_value(row, field, *element));
    }
    return {};
  }
  if (const auto* object = std::get_if<CompactDocObjectIter>(&view)) {
    json_path_buffer_.clear();
    json_path_buffer_.push(name);
    json_path_buffer_.set_expand_dots(expand_dots_[id]);
    return record_json_obj_to_columnar_writer(row, *object, kJsonMaxDepth, json_path_buffer_, writer,
                                              fast_field_analyzers_[id]);
  }
  return std::visit(
      quarn::base::Overloaded{
          [](const NullValue&) -> Result<void> { return {}; },
          [&](std::string_view text) -> Result<void> {
            record_text(writer, row, name, text, fast_field_analyzers_[id]);
            return {};
          },
          [&](std::uint64_t number) { return record_numerical(writer, row, name, NumericalValue{number}); },
          [&](std::int64_t number) { return record_numerical(writer, row, name, NumericalValue{number}); },
          [&](double number) { return record_numerical(writer, row, name, NumericalValue{number}); },
          [&](DateTime date) -> Result<void> {
            const std::int64_t nanos = truncate_nanos(date.into_timestamp_nanos(), date_precisions_[id]);
            writer.record_datetime(row, name, DateTime::from_timestamp_nanos(nanos));
            return {};
          },
          [&](const FacetStr& facet) -> Result<void> {
            writer.record_str(row, name, facet.encoded);
            return {};
          },
          [&](const BytesView& bytes) -> Result<void> {
            writer.record_bytes(row, name, bytes.bytes);
            return {};
          },
          [&](const Ipv6Addr& address) -> Result<void> {
            writer.record_ip_addr(row, name, address);
            return {};
          },
          [&](bool flag) -> Result<void> {
            writer.record_bool(row, name, flag);
            return {};
          },
          [&](const PreTokenizedString& text) -> Result<void> {
            for (const Token& token : text.tokens) writer.record_str(row, name, token.text);
            return {};
          },
      },
      std::get<ReferenceValueLeaf>(view));
}

Result<void> FastFieldsWriter::add_document(const CompactDoc& doc) {
  const std::uint32_t row = num_docs_;
  ++num_docs_;
  for (std::size_t i = 0; i < doc.len(); ++i) {
    const auto [field, value] = doc.field_value(i);
    QUARN_TRY(add_doc_value(row, field, value));
  }
  return {};
}

Result<void> record_json_obj_to_columnar_writer(std::uint32_t row, CompactDocObjectIter object,
                                                std::uint32_t remaining_depth, JsonPathWriter& path,
                                                ColumnarWriter& columnar_writer,
                                                std::optional<TextAnalyzer>& fast_field_analyzer) {
  while (const auto member = object.next()) {
    path.push(member->first);
    auto recorded = record_json_value_to_columnar_writer(row, member->second, remaining_depth, path,
                                                         columnar_writer, fast_field_analyzer);
    path.pop();
    if (!recorded) return recorded;
  }
  return {};
}

Result<void> record_json_value_to_columnar_writer(std::uint32_t row, const CompactDocValue& value,
                                                  std::uint32_t remaining_depth, JsonPathWriter& path,
                                                  ColumnarWriter& columnar_writer,
                                                  std::optional<TextAnalyzer>& fast_field_analyzer) {
  if (remaining_depth == 0) return {};
  const auto view = value.as_value();
  if (const auto* object = std::get_if<CompactDocObjectIter>(&view)) {
    return record_json_obj_to_columnar_writer(row, *object, remaining_depth - 1, path, columnar_writer,
                                              fast_field_analyzer);
  }
  if (const auto* array = std::get_if<CompactDocArrayIter>(&view)) {
    CompactDocArrayIter elements = *array;
    while (const std::optional<CompactDocValue> element = elements.next()) {
      QUARN_TRY(record_json_value_to_columnar_writer(row, *element, remaining_depth - 1, path, columnar_writer,
                                                     fast_field_analyzer));
    }
    return {};
  }
  const ReferenceValueLeaf& leaf = std::get<ReferenceValueLeaf>(view);
  if (skip_unsupported_json_leaf(leaf)) return {};
  const std::string& name = path.as_str();
  return std::visit(
      quarn::base::Overloaded{
          [&](std::string_view text) -> Result<void> {
            record_text(columnar_writer, row, name, text, fast_field_analyzer);
            return {};
          },
          [&](std::uint64_t number) { return record_numerical(columnar_writer, row, name, NumericalValue{number}); },
          [&](std::int64_t number) { return record_numerical(columnar_writer, row, name, NumericalValue{number}); },
          [&](double number) { return record_numerical(columnar_writer, row, name, NumericalValue{number}); },
          [&](DateTime date) -> Result<void> {
            columnar_writer.record_datetime(row, name, date);
            return {};
          },
          [&](bool flag) -> Result<void> {
            columnar_writer.record_bool(row, name, flag);
            return {};
          },
          [](const auto&) -> Result<void> { return {}; },
      },
      leaf);
}

}  // namespace orvane
