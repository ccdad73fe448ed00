#include "db/config/text_analyzer_kind.h"

#include <cstddef>

namespace quarn::db::config {

namespace {
constexpr json::Variant kAnalyzerVariants[] = {
    {"Standard"}, {"StandardStemEn"}, {"WhitespaceLowercase"}};
constexpr json::ChoiceShape kAnalyzerShape{kAnalyzerVariants};
}  // namespace

std::string_view json_name(TextAnalyzerKind kind) {
  return kAnalyzerVariants[static_cast<std::size_t>(kind)].name;
}

json::Result<TextAnalyzerKind> read_text_analyzer_kind(json::Reader& reader) {
  auto index = json::read_unit_choice(reader, kAnalyzerShape);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<TextAnalyzerKind>(*index);
}

}  // namespace quarn::db::config
