// Display forms (the texts users see) of the planner's values through fmt.
//
// A type with `std::string display_string(const T&)` becomes formattable
// with `template <> struct fmt::formatter<T> : DisplayFormatter<T> {};`,
// honouring width and alignment like a string.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quarn::planner {

template <class T>
struct DisplayFormatter : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const T& value, Context& ctx) const {
    const std::string text(display_string(value));
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};

}  // namespace quarn::planner
