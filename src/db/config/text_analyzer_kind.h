// The analyzer of a text index and its JSON form.
//
// The JSON form is the variant name as a string. The reader also takes an
// object with the variant name as its single member and null as its value;
// another name is refused with an error listing the three names.
//
// Thread-safety: plain values and stateless functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/read.h"
#include "json/writer.h"

namespace quarn::db::config {

enum class TextAnalyzerKind : std::uint8_t { Standard, StandardStemEn, WhitespaceLowercase };

// "Standard", "StandardStemEn", "WhitespaceLowercase": the JSON and debug name.
std::string_view json_name(TextAnalyzerKind kind);

json::Result<TextAnalyzerKind> read_text_analyzer_kind(json::Reader& reader);

template <json::ByteSink S>
void write_text_analyzer_kind(json::Writer<S>& writer, TextAnalyzerKind kind) {
  writer.string_value(json_name(kind));
}

}  // namespace quarn::db::config

template <>
struct quarn::json::Decoder<quarn::db::config::TextAnalyzerKind> {
  static Result<void> read(Reader& reader, quarn::db::config::TextAnalyzerKind& out) {
    auto kind = quarn::db::config::read_text_analyzer_kind(reader);
    if (!kind) return std::unexpected(std::move(kind).error());
    out = *kind;
    return {};
  }
};
