// The value types of fields and of term values, each with the one-byte code
// that starts every term of that type.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

enum class Type : std::uint8_t { Str, U64, I64, F64, Bool, Date, Facet, Bytes, Json, IpAddr };

inline constexpr Type kAllTypes[] = {Type::Str,  Type::U64,   Type::I64,   Type::F64,  Type::Bool,
                                     Type::Date, Type::Facet, Type::Bytes, Type::Json, Type::IpAddr};

constexpr std::uint8_t type_code(Type type) {
  constexpr std::uint8_t kCodes[] = {'s', 'u', 'i', 'f', 'o', 'd', 'h', 'b', 'j', 'p'};
  return kCodes[static_cast<std::size_t>(type)];
}

// The type whose code is `code`, or none.
constexpr std::optional<Type> type_from_code(std::uint8_t code) {
  for (Type type : kAllTypes) {
    if (type_code(type) == code) return type;
  }
  return std::nullopt;
}

// The debug text: the type's name ("Str", "U64", ...).
constexpr std::string_view type_name(Type type) {
  constexpr std::string_view kNames[] = {"Str", "U64", "I64", "F64", "Bool", "Date", "Facet", "Bytes", "Json", "IpAddr"};
  return kNames[static_cast<std::size_t>(type)];
}

}  // namespace orvane
