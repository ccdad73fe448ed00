// Small helpers for the variant-based trees of the query model.
#pragma once

#include <type_traits>
#include <variant>

namespace quarn::ast {

// True when T is one of the alternatives of the std::variant V.
template <class T, class V>
struct is_alternative : std::false_type {};
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
template <class T, class V>
inline constexpr bool is_alternative_v = is_alternative<T, V>::value;

}  // namespace quarn::ast
