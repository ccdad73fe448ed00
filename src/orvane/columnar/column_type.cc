#include "orvane/columnar/column_type.h"

#include <fmt/format.h>

#include "base/overloaded.h"

namespace orvane {

std::expected<ColumnType, InvalidData> column_type_try_from_code(std::uint8_t code) {
  if (code > 7) return std::unexpected(InvalidData{});
  return static_cast<ColumnType>(code);
}

std::string_view debug(ColumnType type) {
  switch (type) {
    case ColumnType::I64:
      return "I64";
    case ColumnType::U64:
      return "U64";
    case ColumnType::F64:
      return "F64";
    case ColumnType::Bytes:
      return "Bytes";
    case ColumnType::Str:
      return "Str";
    case ColumnType::Bool:
      return "Bool";
    case ColumnType::IpAddr:
      return "IpAddr";
    case ColumnType::DateTime:
      return "DateTime";
  }
  return "?";
}

std::expected<NumericalType, InvalidData> numerical_type_try_from_code(std::uint8_t code) {
  if (code > 2) return std::unexpected(InvalidData{});
  return static_cast<NumericalType>(code);
}

std::string_view debug(NumericalType type) { return debug(to_column_type(type)); }

std::optional<NumericalType> numerical_type_of(ColumnType type) {
  if (to_code(type) > 2) return std::nullopt;
  return static_cast<NumericalType>(to_code(type));
}

std::string NumericalValue::debug() const {
  return std::visit(quarn::base::Overloaded{
                        [](std::int64_t v) { return fmt::format("I64({})", v); },
                        [](std::uint64_t v) { return fmt::format("U64({})", v); },
                        // The shortest text that reads back as the same
                        // float, with ".0" on whole numbers.
                        [](double v) {
                          std::string text = fmt::format("{}", v);
                          if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
                          return fmt::format("F64({})", text);
                        },
                    },
                    value);
}

std::string_view debug(Cardinality cardinality) {
  switch (cardinality) {
    case Cardinality::Full:
      return "Full";
    case Cardinality::Optional:
      return "Optional";
    case Cardinality::Multivalued:
      return "Multivalued";
  }
  return "?";
}

std::expected<FormatVersion, InvalidData> format_version_try_from(std::uint32_t version) {
  if (version == 1) return FormatVersion::V1;
  if (version == 2) return FormatVersion::V2;
  return std::unexpected(InvalidData{});
}

}  // namespace orvane
