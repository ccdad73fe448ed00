// Typed readers over the pull reader: scalars, optional values, lists, maps,
// records and tagged choices, and whole documents.
//
// Every reader takes the Reader positioned before a value (whitespace may
// precede it), reads exactly one value and leaves the Reader just after it,
// or returns the first error. Readers of later modules are built from these
// helpers and small constant tables:
//
//   struct Span { std::uint64_t start = 0; std::optional<std::uint64_t> end; };
//   constexpr json::Member kSpanMembers[] = {{"start", json::Presence::Defaulted},
//                                            {"end", json::Presence::Optional}};
//   constexpr json::RecordShape kSpan{"struct Span", kSpanMembers};
//   Span span;
//   QUARN_TRY(json::read_fields(reader, kSpan, span.start, span.end));
//
// or, with a reader per member, json::read_record(reader, kSpan,
// [&](std::size_t member, json::Reader& r) -> json::Result<void> {...}).
//
// Thread-safety: stateless functions over a Reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/program_fault.h"
#include "json/error.h"
#include "json/reader.h"

namespace quarn::json {

// ---------------------------------------------------------------------------
// Scalars. Each fails with "invalid type: <found>, expected <text>" for a
// value of another kind, positioned at that value's last byte.

// A string, escapes decoded; the view lives until the next string is read.
Result<std::string_view> read_string_view(Reader& reader);  // "a string"
Result<std::string> read_string(Reader& reader);            // "a string"
Result<bool> read_bool(Reader& reader);                     // "a boolean"
// Any number, classified; `expected` names the target in messages.
Result<Number> read_number(Reader& reader, std::string_view expected);
// Integers: an integer outside the target's range fails with "invalid value:
// integer `n`, expected <text>", a float with the invalid-type message.
Result<std::int64_t> read_i64(Reader& reader, std::string_view expected = "i64");
Result<std::uint64_t> read_u64(Reader& reader, std::string_view expected = "u64");
Result<std::uint8_t> read_u8(Reader& reader, std::string_view expected = "u8");
// Floats: integers become the nearest float of the width; a float literal
// for f32 is its 64-bit value rounded to 32 bits (beyond range: infinity of
// its sign).
Result<double> read_f64(Reader& reader, std::string_view expected = "f64");
Result<float> read_f32(Reader& reader, std::string_view expected = "f32");
// The literal null (the content of a unit alternative), else the
// invalid-type message expecting `expected`.
Result<void> read_unit(Reader& reader, std::string_view expected = "unit");

// Rounds a 64-bit float to 32 bits; values beyond the 32-bit range become
// the infinity of their sign.
float narrow_to_f32(double value);

// ---------------------------------------------------------------------------
// Containers.

// None for the literal null (a misspelt null fails with the invalid-literal
// message); otherwise `inner(reader)`, which returns Result<T>.
template <typename F>
auto read_optional(Reader& reader, F&& inner) -> Result<std::optional<typename std::invoke_result_t<F&, Reader&>::value_type>> {
  if (reader.peek() == 'n') {
    if (auto r = reader.read_literal("null"); !r) return std::unexpected(std::move(r).error());
    return std::nullopt;
  }
  auto value = inner(reader);
  if (!value) return std::unexpected(std::move(value).error());
  return std::optional(std::move(*value));
}

// A JSON array, one unit of nesting budget; `element(reader)` returns
// Result<void> and is called once per element, in order. After a comma the
// element reader is called at once, so "[1,]" fails in it with
// "Invalid JSON value". Another value fails expecting "a sequence".
template <typename F>
Result<void> read_list(Reader& reader, F&& element, std::string_view expected = "a sequence") {
  if (reader.peek() != '[') return std::unexpected(reader.unexpected(expected));
  if (auto r = reader.enter(); !r) return r;
  NestingScope scope(reader);
  if (reader.peek() == ']') {
    reader.advance();
    return {};
  }
  for (;;) {
    if (auto r = element(reader); !r) [[unlikely]] return std::unexpected(reader.position(std::move(r).error()));
    const int c = reader.peek();
    if (c == ',') {
      reader.advance();
      continue;
    }
    if (c == ']') {
      reader.advance();
      return {};
    }
    return std::unexpected(c == Reader::kEnd ? reader.eof()
                                             : reader.error_at(msg::kExpectedArrayCommaOrEnd, reader.offset()));
  }
}

namespace detail {
// Object syntax shared by records and maps: after a member's value, a comma
// and the next name's quote, or the closing brace. Returns true when another
// member follows (the quote is next), false at the closing brace (consumed).
Result<bool> next_member(Reader& reader);
// At the opening brace's contents: true when a member follows, false for "}"
// (consumed).
Result<bool> first_member(Reader& reader);
// After a member name: whitespace and the colon.
Result<void> member_colon(Reader& reader);
}  // namespace detail

// A JSON object whose names are the keys, one unit of nesting budget;
// `entry(std::string key, reader)` returns Result<void> and reads the value.
// Keys may repeat (callers keep the last). Another value fails expecting
// "a map".
template <typename F>
Result<void> read_map(Reader& reader, F&& entry, std::string_view expected = "a map") {
  if (reader.peek() != '{') return std::unexpected(reader.unexpected(expected));
  if (auto r = reader.enter(); !r) return r;
  NestingScope scope(reader);
  auto more = detail::first_member(reader);
  if (!more) return std::unexpected(std::move(more).error());
  while (*more) {
    auto key = reader.read_string();
    if (!key) return std::unexpected(std::move(key).error());
    std::string owned(*key);
    if (auto r = detail::member_colon(reader); !r) return r;
    if (auto r = entry(std::move(owned), reader); !r) [[unlikely]] {
      return std::unexpected(reader.position(std::move(r).error()));
    }
    more = detail::next_member(reader);
    if (!more) return std::unexpected(std::move(more).error());
  }
  return {};
}

// ---------------------------------------------------------------------------
// Records.

enum class Presence : std::uint8_t {
  Required,   // absent: "missing field `name`" (object) or "invalid length" (array)
  Optional,   // absent: none; the caller's member starts as none
  Defaulted,  // absent: the caller's member keeps the default it starts with
};

struct Member {
  std::string_view name;
  Presence presence = Presence::Required;
};

// What an array form with values past the last member gives.
enum class ExtraElements : std::uint8_t {
  SyntaxError,    // "Expected this character to be either a ',' or a ']'" at the comma
  InvalidLength,  // "invalid length <total>, expected <N> elements in sequence" after the array
};

struct RecordShape {
  std::string_view type_text;  // "struct QueryRequest", "struct variant Predicate::Eq"
  std::span<const Member> members;
  ExtraElements extra_elements = ExtraElements::SyntaxError;
};

enum class RecordForms : std::uint8_t { ObjectOrArray, ArrayOnly };

namespace detail {
// Index of the member named `name`, or -1.
inline int find_member(const RecordShape& shape, std::string_view name) {
  for (std::size_t i = 0; i < shape.members.size(); ++i) {
    const std::string_view m = shape.members[i].name;
    if (m.size() == name.size() && m == name) return static_cast<int>(i);
  }
  return -1;
}
Result<void> array_member_start(Reader& reader, const RecordShape& shape, std::size_t index, bool& ended);
// After the last member of an array form: the closing bracket, or the
// extra values as the shape says.
Result<void> array_record_end(Reader& reader, const RecordShape& shape);
}  // namespace detail

// Reads a record as an object (members in any order, undeclared members
// skipped, a declared member twice fails with "duplicate field", the first
// absent required member fails with "missing field" at the closing brace)
// or as an array in declaration order (ending early before a required
// member fails with "invalid length <position>, expected <type> with N
// elements"). `member(index, reader)` returns Result<void> and reads the
// member's value. Another value fails expecting the type text.
template <typename F>
Result<void> read_record(Reader& reader, const RecordShape& shape, F&& member,
                         RecordForms forms = RecordForms::ObjectOrArray) {
  if (shape.members.size() > 64) base::program_fault("a record shape holds more than 64 members");
  const int c = reader.peek();
  if (c == '[') {
    if (auto r = reader.enter(); !r) return r;
    NestingScope scope(reader);
    bool ended = false;
    for (std::size_t i = 0; i < shape.members.size(); ++i) {
      if (auto r = detail::array_member_start(reader, shape, i, ended); !r) return r;
      if (ended) continue;
      if (auto r = member(i, reader); !r) [[unlikely]] return std::unexpected(reader.position(std::move(r).error()));
    }
    return detail::array_record_end(reader, shape);
  }
  if (c != '{' || forms == RecordForms::ArrayOnly) return std::unexpected(reader.unexpected(shape.type_text));
  if (auto r = reader.enter(); !r) return r;
  NestingScope scope(reader);
  std::uint64_t seen = 0;
  auto more = detail::first_member(reader);
  if (!more) return std::unexpected(std::move(more).error());
  while (*more) {
    auto name = reader.read_string();
    if (!name) return std::unexpected(std::move(name).error());
    const int index = detail::find_member(shape, *name);
    if (index >= 0 && (seen & (std::uint64_t{1} << index)) != 0) {
      return std::unexpected(reader.position(Error(duplicate_field(shape.members[index].name))));
    }
    if (auto r = detail::member_colon(reader); !r) return r;
    if (index >= 0) {
      seen |= std::uint64_t{1} << index;
      if (auto r = member(static_cast<std::size_t>(index), reader); !r) [[unlikely]] {
        return std::unexpected(reader.position(std::move(r).error()));
      }
    } else if (auto r = reader.skip_value(); !r) {
      return r;
    }
    more = detail::next_member(reader);
    if (!more) return std::unexpected(std::move(more).error());
  }
  // The closing brace was consumed by next_member / first_member.
  const std::size_t brace = reader.last_offset();
  for (std::size_t i = 0; i < shape.members.size(); ++i) {
    if (shape.members[i].presence == Presence::Required && (seen & (std::uint64_t{1} << i)) == 0) {
      return std::unexpected(reader.error_at(missing_field(shape.members[i].name), brace));
    }
  }
  return {};
}

// A tuple: the array form only, every position required.
template <typename F>
Result<void> read_tuple(Reader& reader, const RecordShape& shape, F&& element) {
  return read_record(reader, shape, std::forward<F>(element), RecordForms::ArrayOnly);
}

// ---------------------------------------------------------------------------
// Tagged choices.

enum class VariantKind : std::uint8_t { Unit, Newtype, Tuple, Struct };

struct Variant {
  std::string_view name;
  VariantKind kind = VariantKind::Unit;
};

struct ChoiceShape {
  std::span<const Variant> variants;
};

namespace detail {
inline int find_variant(const ChoiceShape& shape, std::string_view name) {
  for (std::size_t i = 0; i < shape.variants.size(); ++i) {
    const std::string_view v = shape.variants[i].name;
    if (v.size() == name.size() && v == name) return static_cast<int>(i);
  }
  return -1;
}
Error unknown_variant_error(Reader& reader, const ChoiceShape& shape, std::string_view name);
Error bare_name_error(VariantKind kind);
// Reads and matches the variant name at a quote; returns its index.
Result<std::size_t> read_variant_name(Reader& reader, const ChoiceShape& shape);
// The one-member form's name: a string, else "Invalid JSON value" for "}"
// or the invalid-type message expecting "variant identifier".
Result<std::size_t> read_member_variant_name(Reader& reader, const ChoiceShape& shape);
// After the content: the closing brace, else "Invalid JSON value".
Result<void> close_one_member(Reader& reader);
}  // namespace detail

// Reads a tagged choice: a bare name (a unit alternative only; an
// alternative with content fails with "invalid type: unit variant, expected
// newtype variant" and the like, without a position) or a one-member object
// whose value is null for a unit alternative or the content, read by
// `content(index, reader)` (Result<void>). Returns the alternative's index.
// Any other value fails with "Invalid JSON value" at the byte before it.
template <typename F>
Result<std::size_t> read_choice(Reader& reader, const ChoiceShape& shape, F&& content) {
  const int c = reader.peek();
  if (c == '"') {
    auto index = detail::read_variant_name(reader, shape);
    if (!index) return index;
    const VariantKind kind = shape.variants[*index].kind;
    if (kind != VariantKind::Unit) return std::unexpected(detail::bare_name_error(kind));
    return index;
  }
  if (c != '{') {
    if (c == Reader::kEnd) return std::unexpected(reader.eof());
    const std::size_t at = reader.offset();
    return std::unexpected(reader.error_at(msg::kInvalidValue, at == 0 ? 0 : at - 1));
  }
  if (auto r = reader.enter(); !r) return std::unexpected(std::move(r).error());
  NestingScope scope(reader);
  auto index = detail::read_member_variant_name(reader, shape);
  if (!index) return index;
  if (auto r = detail::member_colon(reader); !r) return std::unexpected(std::move(r).error());
  if (shape.variants[*index].kind == VariantKind::Unit) {
    if (auto r = read_unit(reader); !r) return std::unexpected(std::move(r).error());
  } else if (auto r = content(*index, reader); !r) [[unlikely]] {
    return std::unexpected(reader.position(std::move(r).error()));
  }
  if (auto r = detail::close_one_member(reader); !r) return std::unexpected(std::move(r).error());
  return index;
}

// A choice of unit alternatives only.
inline Result<std::size_t> read_unit_choice(Reader& reader, const ChoiceShape& shape) {
  return read_choice(reader, shape, [](std::size_t, Reader&) -> Result<void> {
    base::program_fault("content reader called for a unit alternative");
  });
}

// ---------------------------------------------------------------------------
// Reading by type: Decoder<T>::read(reader, out) for the scalars, strings,
// optional values, lists and maps; other modules add their own types.

template <typename T>
struct Decoder;

template <typename T>
Result<void> read_into(Reader& reader, T& out) {
  return Decoder<T>::read(reader, out);
}

#define QUARN_JSON_SCALAR_DECODER(Type, fn)                      \
  template <>                                                     \
  struct Decoder<Type> {                                          \
    static Result<void> read(Reader& reader, Type& out) {         \
      auto value = fn(reader);                                    \
      if (!value) return std::unexpected(std::move(value).error()); \
      out = std::move(*value);                                    \
      return {};                                                  \
    }                                                             \
  };
QUARN_JSON_SCALAR_DECODER(std::string, read_string)
QUARN_JSON_SCALAR_DECODER(bool, read_bool)
QUARN_JSON_SCALAR_DECODER(std::int64_t, read_i64)
QUARN_JSON_SCALAR_DECODER(std::uint64_t, read_u64)
QUARN_JSON_SCALAR_DECODER(std::uint8_t, read_u8)
QUARN_JSON_SCALAR_DECODER(double, read_f64)
QUARN_JSON_SCALAR_DECODER(float, read_f32)
#undef QUARN_JSON_SCALAR_DECODER

template <typename T>
struct Decoder<std::optional<T>> {
  static Result<void> read(Reader& reader, std::optional<T>& out) {
    if (reader.peek() == 'n') {
      if (auto r = reader.read_literal("null"); !r) return r;
      out.reset();
      return {};
    }
    return read_into(reader, out.emplace());
  }
};

template <typename T>
struct Decoder<std::vector<T>> {
  static Result<void> read(Reader& reader, std::vector<T>& out) {
    out.clear();
    return read_list(reader, [&](Reader& r) { return read_into(r, out.emplace_back()); });
  }
};

template <typename T, typename Compare>
struct Decoder<std::map<std::string, T, Compare>> {
  static Result<void> read(Reader& reader, std::map<std::string, T, Compare>& out) {
    out.clear();
    return read_map(reader, [&](std::string key, Reader& r) -> Result<void> {
      T value{};
      if (auto res = read_into(r, value); !res) return res;
      out.insert_or_assign(std::move(key), std::move(value));  // the last one wins
      return {};
    });
  }
};

// A record whose members are read by type, in declaration order of `shape`:
// read_fields(reader, shape, out.a, out.b). Members keep their starting
// values when absent, so optional members start as none and defaulted ones
// as their default.
template <typename... T>
Result<void> read_fields(Reader& reader, const RecordShape& shape, T&... fields) {
  if (sizeof...(T) != shape.members.size()) base::program_fault("read_fields: shape and fields differ in count");
  return read_record(reader, shape, [&](std::size_t index, Reader& r) -> Result<void> {
    Result<void> result;
    std::size_t k = 0;
    (void)((k++ == index ? (result = read_into(r, fields), true) : false) || ...);
    return result;
  });
}

// ---------------------------------------------------------------------------
// Documents.

// Opens a reader over `input` (length and UTF-8 checks), reads one value
// with `body(reader)`, which returns Result<T>, positions an error that has
// no position yet, and requires only whitespace after the value.
template <typename F>
auto read_document(std::string_view input, ReaderOptions options, F&& body) -> std::invoke_result_t<F&, Reader&> {
  auto reader = Reader::open(input, options);
  if (!reader) return std::unexpected(std::move(reader).error());
  auto result = body(*reader);
  if (!result) return std::unexpected(reader->position(std::move(result).error()));
  if (auto end = reader->finish(); !end) return std::unexpected(std::move(end).error());
  return result;
}

template <typename F>
auto read_document(std::string_view input, F&& body) -> std::invoke_result_t<F&, Reader&> {
  return read_document(input, ReaderOptions{}, std::forward<F>(body));
}

}  // namespace quarn::json
