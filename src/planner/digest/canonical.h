// Canonical compact JSON of the planner's own plan values.
//
// The planner's types write themselves with `write_canonical(sink, value)`
// found by argument-dependent lookup, on top of the query model's primitives
// (strings, integers, floats, values, expressions and predicates). This file
// adds the member writers that every record uses:
//
//   - `write_canonical_value(sink, v)` writes any member value: integers,
//     booleans, f64/f32, texts, optionals (absent is null), sequences and
//     fixed arrays ("[a,b]", bytes as decimal numbers), pairs and tuples (as
//     sequences), ordered maps (objects, keys in ascending byte order) and
//     every type with a `write_canonical` overload of its own;
//   - `CanonicalRecord` writes the members of one record in order:
//     {"name":value,...};
//   - `write_unit_variant` and `write_tagged_variant` write the enumeration
//     forms "name" and {"name":payload}.
//
// Nothing here allocates; the text only ever exists as bytes in the sink.
//
// Thread-safety: stateless; a sink is used by one writer at a time.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ast/box.h"
#include "ast/canonical_json.h"
#include "ast/canonical_sink.h"

namespace quarn::planner {

using ast::CanonicalSink;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_box : std::false_type {};
template <class T>
struct is_box<ast::Box<T>> : std::true_type {};

template <class T>
struct is_ordered_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_ordered_map<std::map<K, V, C, A>> : std::true_type {};

template <class T>
concept TupleLike = requires { std::tuple_size<T>::value; } && !requires(const T& t) { t.begin(); };

template <class T>
concept Sequence = requires(const T& t) {
  t.begin();
  t.end();
} && !std::is_convertible_v<const T&, std::string_view> && !is_ordered_map<T>::value;

}  // namespace detail

template <class T>
void write_canonical_value(CanonicalSink& sink, const T& value);

template <class... Ts>
void write_canonical_sequence(CanonicalSink& sink, const Ts&... items) {
  sink.write('[');
  bool first = true;
  ((first ? void(first = false) : sink.write(','), write_canonical_value(sink, items)), ...);
  sink.write(']');
}

template <class T>
void write_canonical_value(CanonicalSink& sink, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    sink.write(value ? std::string_view("true") : std::string_view("false"));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    ast::write_canonical_i64(sink, value);
  } else if constexpr (std::is_integral_v<T>) {
    ast::write_canonical_u64(sink, value);
  } else if constexpr (std::is_same_v<T, double>) {
    ast::write_canonical_f64(sink, value);
  } else if constexpr (std::is_same_v<T, float>) {
    ast::write_canonical_f32(sink, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    ast::write_canonical_string(sink, std::string_view(value));
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) {
      write_canonical_value(sink, *value);
    } else {
      sink.write("null");
    }
  } else if constexpr (detail::is_box<T>::value) {
    write_canonical_value(sink, *value);
  } else if constexpr (detail::is_ordered_map<T>::value) {
    sink.write('{');
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) sink.write(',');
      first = false;
      write_canonical_value(sink, key);
      sink.write(':');
      write_canonical_value(sink, item);
    }
    sink.write('}');
  } else if constexpr (requires { write_canonical(sink, value); }) {
    write_canonical(sink, value);
  } else if constexpr (detail::Sequence<T>) {
    sink.write('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) sink.write(',');
      first = false;
      write_canonical_value(sink, item);
    }
    sink.write(']');
  } else if constexpr (detail::TupleLike<T>) {
    std::apply([&](const auto&... items) { write_canonical_sequence(sink, items...); }, value);
  } else {
    static_assert(sizeof(T) == 0, "type has no canonical form");
  }
}

// Writes the members of one record: {"first":..,"second":..}. The object is
// closed by finish() (or at the end of the writer's life).
class CanonicalRecord {
 public:
  explicit CanonicalRecord(CanonicalSink& sink) : sink_(sink) { sink_.write('{'); }
  CanonicalRecord(const CanonicalRecord&) = delete;
  CanonicalRecord& operator=(const CanonicalRecord&) = delete;
  ~CanonicalRecord() { finish(); }

  template <class T>
  CanonicalRecord& member(std::string_view name, const T& value) {
    if (!first_) sink_.write(',');
    first_ = false;
    ast::write_canonical_string(sink_, name);
    sink_.write(':');
    write_canonical_value(sink_, value);
    return *this;
  }

  void finish() {
    if (open_) sink_.write('}');
    open_ = false;
  }

 private:
  CanonicalSink& sink_;
  bool first_ = true;
  bool open_ = true;
};

// A variant whose payload is a record: {"name":{"first":..,...}}.
class CanonicalVariantRecord {
 public:
  CanonicalVariantRecord(CanonicalSink& sink, std::string_view name) : sink_(sink), record_(open(sink, name)) {}
  CanonicalVariantRecord(const CanonicalVariantRecord&) = delete;
  CanonicalVariantRecord& operator=(const CanonicalVariantRecord&) = delete;
  ~CanonicalVariantRecord() {
    record_.finish();
    sink_.write('}');
  }

  template <class T>
  CanonicalVariantRecord& member(std::string_view name, const T& value) {
    record_.member(name, value);
    return *this;
  }

 private:
  static CanonicalSink& open(CanonicalSink& sink, std::string_view name) {
    sink.write('{');
    ast::write_canonical_string(sink, name);
    sink.write(':');
    return sink;
  }

  CanonicalSink& sink_;
  CanonicalRecord record_;
};

// A variant without payload: "name".
inline void write_unit_variant(CanonicalSink& sink, std::string_view name) {
  ast::write_canonical_string(sink, name);
}

// A variant with one payload: {"name":payload}.
template <class T>
void write_tagged_variant(CanonicalSink& sink, std::string_view name, const T& payload) {
  sink.write('{');
  ast::write_canonical_string(sink, name);
  sink.write(':');
  write_canonical_value(sink, payload);
  sink.write('}');
}

}  // namespace quarn::planner
