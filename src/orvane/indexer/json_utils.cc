#include "orvane/indexer/json_utils.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>

#include "base/overloaded.h"
#include "orvane/schema/json_path.h"

namespace orvane {
namespace {

constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

std::uint32_t start_path_term(IndexingTerm& term, const JsonPathWriter& path, IndexingContext& context) {
  const std::uint32_t path_id = context.path_to_unordered_id.get_or_allocate_unordered_id(path.as_str());
  term.truncate_value_bytes(0);
  term.append_path_id(path_id);
  return path_id;
}

void subscribe_leaf(std::uint32_t doc, IndexingTerm& term, PostingsWriter& postings_writer,
                    IndexingContext& context) {
  postings_writer.subscribe(doc, 0, term.serialized_term(), context);
}

// One number, one term: integral values that fit an i64 are 'i', larger
// integral values up to 2^64 'u', the rest 'f'. Conversions saturate.
void append_f64_term(IndexingTerm& term, double value) {
  const bool integral = std::trunc(value) == value;
  if (integral && std::fabs(value) <= kTwoPow63) {
    const std::int64_t as_i64 =
        value >= kTwoPow63 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
    term.append_type_and_fast_value(as_i64);
  } else if (integral && value >= 0.0 && value <= kTwoPow64) {
    const std::uint64_t as_u64 =
        value >= kTwoPow64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
    term.append_type_and_fast_value(as_u64);
  } else {
    term.append_type_and_fast_value(value);
  }
}

}  // namespace

bool skip_unsupported_json_leaf(const ReferenceValueLeaf& leaf) {
  const char* kind = std::visit(quarn::base::Overloaded{
                                    [](const FacetStr&) -> const char* { return "Facet"; },
                                    [](const BytesView&) -> const char* { return "Bytes"; },
                                    [](const Ipv6Addr&) -> const char* { return "IP address"; },
                                    [](const PreTokenizedString&) -> const char* { return "Pre-tokenized string"; },
                                    [](const auto&) -> const char* { return nullptr; },
                                },
                                leaf);
  if (kind == nullptr) return false;
  spdlog::warn("{} support in dynamic fields is not yet implemented", kind);
  return true;
}

void index_json_value(std::uint32_t doc, const CompactDocValue& value, TextAnalyzer& text_analyzer,
                      IndexingTerm& term_buffer, JsonPathWriter& json_path_writer, PostingsWriter& postings_writer,
                      IndexingContext& context, IndexingPositionsPerPath& positions_per_path) {
  const auto view = value.as_value();
  if (const auto* array = std::get_if<CompactDocArrayIter>(&view)) {
    CompactDocArrayIter elements = *array;
    while (const std::optional<CompactDocValue> element = elements.next()) {
      index_json_value(doc, *element, text_analyzer, term_buffer, json_path_writer, postings_writer, context,
                       positions_per_path);
    }
    return;
  }
  if (const auto* object = std::get_if<CompactDocObjectIter>(&view)) {
    CompactDocObjectIter members = *object;
    while (const auto member = members.next()) {
      if (member->first.find('\0') != std::string_view::npos) continue;
      json_path_writer.push(member->first);
      index_json_value(doc, member->second, text_analyzer, term_buffer, json_path_writer, postings_writer, context,
                       positions_per_path);
      json_path_writer.pop();
    }
    return;
  }
  const ReferenceValueLeaf& leaf = std::get<ReferenceValueLeaf>(view);
  if (skip_unsupported_json_leaf(leaf)) return;
  std::visit(quarn::base::Overloaded{
                 [](const NullValue&) {},
                 [&](std::string_view text) {
                   BoxTokenStream stream = text_analyzer.token_stream(text);
                   const std::uint32_t path_id = start_path_term(term_buffer, json_path_writer, context);
                   term_buffer.append_type_code(Type::Str);
                   postings_writer.index_text(doc, stream, term_buffer, context,
                                              positions_per_path.get_position_from_id(path_id));
                 },
                 [&](std::uint64_t number) {
                   start_path_term(term_buffer, json_path_writer, context);
                   if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                     term_buffer.append_type_and_fast_value(static_cast<std::int64_t>(number));
                   } else {
                     term_buffer.append_type_and_fast_value(number);
                   }
                   subscribe_leaf(doc, term_buffer, postings_writer, context);
                 },
                 [&](std::int64_t number) {
                   start_path_term(term_buffer, json_path_writer, context);
                   term_buffer.append_type_and_fast_value(number);
                   subscribe_leaf(doc, term_buffer, postings_writer, context);
                 },
                 [&](double number) {
                   if (!std::isfinite(number)) return;
                   start_path_term(term_buffer, json_path_writer, context);
                   append_f64_term(term_buffer, number);
                   subscribe_leaf(doc, term_buffer, postings_writer, context);
                 },
                 [&](DateTime date) {
                   start_path_term(term_buffer, json_path_writer, context);
                   term_buffer.append_type_and_fast_value(date);
                   subscribe_leaf(doc, term_buffer, postings_writer, context);
                 },
                 [&](bool flag) {
                   start_path_term(term_buffer, json_path_writer, context);
                   term_buffer.append_type_and_fast_value(flag);
                   subscribe_leaf(doc, term_buffer, postings_writer, context);
                 },
                 [](const auto&) {},
             },
             leaf);
}

std::string encode_column_name(std::string_view field_name, std::string_view json_path, bool expand_dots) {
  JsonPathWriter path;
  path.push(field_name);
  path.set_expand_dots(expand_dots);
  for (const std::string& segment : split_json_path(json_path)) path.push(segment);
  return path.as_str();
}

}  // namespace orvane
