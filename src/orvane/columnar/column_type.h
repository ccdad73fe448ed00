// The small value types every part of the columnar format shares: column
// types and their one-byte codes, numerical types and values, cardinalities,
// the file's format version and the error of a code that does not decode.
//
// | code | ColumnType | NumericalType |
// |------|------------|---------------|
// | 0    | I64        | I64           |
// | 1    | U64        | U64           |
// | 2    | F64        | F64           |
// | 3    | Bytes      |               |
// | 4    | Str        |               |
// | 5    | Bool       |               |
// | 6    | IpAddr     |               |
// | 7    | DateTime   |               |
//
// Thread-safety: value types; thread-compatible.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/common/io_error.h"

namespace orvane {

// A code, footer or operation byte that does not decode.
struct InvalidData {
  friend bool operator==(InvalidData, InvalidData) = default;
};
inline constexpr std::string_view kInvalidDataText = "Invalid data";
// The I/O error form of InvalidData: kind InvalidData, "Invalid data".
inline IoError invalid_data_error() { return IoError(IoErrorKind::InvalidData, std::string(kInvalidDataText)); }
inline std::string debug(InvalidData) { return "InvalidData"; }

enum class ColumnType : std::uint8_t { I64 = 0, U64 = 1, F64 = 2, Bytes = 3, Str = 4, Bool = 5, IpAddr = 6, DateTime = 7 };
inline constexpr ColumnType kAllColumnTypes[] = {ColumnType::I64,  ColumnType::U64,  ColumnType::F64,
                                                 ColumnType::Bytes, ColumnType::Str, ColumnType::Bool,
                                                 ColumnType::IpAddr, ColumnType::DateTime};

inline std::uint8_t to_code(ColumnType type) { return static_cast<std::uint8_t>(type); }
std::expected<ColumnType, InvalidData> column_type_try_from_code(std::uint8_t code);
// "I64", "U64", ..., "DateTime".
std::string_view debug(ColumnType type);

enum class NumericalType : std::uint8_t { I64 = 0, U64 = 1, F64 = 2 };

inline std::uint8_t to_code(NumericalType type) { return static_cast<std::uint8_t>(type); }
std::expected<NumericalType, InvalidData> numerical_type_try_from_code(std::uint8_t code);
std::string_view debug(NumericalType type);
inline ColumnType to_column_type(NumericalType type) { return static_cast<ColumnType>(to_code(type)); }
// None for the types without a numerical type.
std::optional<NumericalType> numerical_type_of(ColumnType type);

struct NumericalValue {
  std::variant<std::int64_t, std::uint64_t, double> value;

  static NumericalValue i64(std::int64_t v) { return {v}; }
  static NumericalValue u64(std::uint64_t v) { return {v}; }
  static NumericalValue f64(double v) { return {v}; }

  NumericalType numerical_type() const { return static_cast<NumericalType>(value.index()); }
  // "I64(-1)", "U64(5)", "F64(1.5)".
  std::string debug() const;
  friend bool operator==(const NumericalValue&, const NumericalValue&) = default;
};

// Full < Optional < Multivalued; the codes of the column index's first byte.
enum class Cardinality : std::uint8_t { Full = 0, Optional = 1, Multivalued = 2 };
std::string_view debug(Cardinality cardinality);

enum class FormatVersion : std::uint32_t { V1 = 1, V2 = 2 };
inline constexpr FormatVersion kCurrentFormatVersion = FormatVersion::V2;
std::expected<FormatVersion, InvalidData> format_version_try_from(std::uint32_t version);

}  // namespace orvane
