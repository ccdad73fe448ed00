#include "json/read.h"

#include <cmath>
#include <limits>

namespace quarn::json {
namespace {

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

Result<std::string_view> read_string_view(Reader& reader) {
  if (reader.peek() != '"') return std::unexpected(reader.unexpected("a string"));
  return reader.read_string();
}

Result<std::string> read_string(Reader& reader) {
  auto view = read_string_view(reader);
  if (!view) return std::unexpected(std::move(view).error());
  return std::string(*view);
}

Result<bool> read_bool(Reader& reader) {
  const int c = reader.peek();
  if (c == 't' || c == 'f') {
    if (auto r = reader.read_literal(c == 't' ? "true" : "false"); !r) return std::unexpected(std::move(r).error());
    return c == 't';
  }
  return std::unexpected(reader.unexpected("a boolean"));
}

Result<Number> read_number(Reader& reader, std::string_view expected) {
  if (!starts_number(reader.peek())) return std::unexpected(reader.unexpected(expected));
  return reader.read_number();
}

Result<std::int64_t> read_i64(Reader& reader, std::string_view expected) {
  auto n = read_number(reader, expected);
  if (!n) return std::unexpected(std::move(n).error());
  switch (n->kind) {
    case Number::Kind::Signed: return n->i;
    case Number::Kind::Unsigned:
      if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(n->u);
      }
      return std::unexpected(reader.error_at_last(invalid_value(n->found(), expected)));
    case Number::Kind::Float: break;
  }
  return std::unexpected(reader.error_at_last(invalid_type(n->found(), expected)));
}

Result<std::uint64_t> read_u64(Reader& reader, std::string_view expected) {
  auto n = read_number(reader, expected);
  if (!n) return std::unexpected(std::move(n).error());
  switch (n->kind) {
    case Number::Kind::Unsigned: return n->u;
    case Number::Kind::Signed: return std::unexpected(reader.error_at_last(invalid_value(n->found(), expected)));
    case Number::Kind::Float: break;
  }
  return std::unexpected(reader.error_at_last(invalid_type(n->found(), expected)));
}

Result<std::uint8_t> read_u8(Reader& reader, std::string_view expected) {
  auto n = read_number(reader, expected);
  if (!n) return std::unexpected(std::move(n).error());
  switch (n->kind) {
    case Number::Kind::Unsigned:
      if (n->u <= 255) return static_cast<std::uint8_t>(n->u);
      [[fallthrough]];
    case Number::Kind::Signed: return std::unexpected(reader.error_at_last(invalid_value(n->found(), expected)));
    case Number::Kind::Float: break;
  }
  return std::unexpected(reader.error_at_last(invalid_type(n->found(), expected)));
}

Result<double> read_f64(Reader& reader, std::string_view expected) {
  auto n = read_number(reader, expected);
  if (!n) return std::unexpected(std::move(n).error());
  return n->to_f64();
}

float narrow_to_f32(double value) {
  // Halfway between the largest float and 2^128: from here on the nearest
  // 32-bit value (ties to even) is the infinity.
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;  // (2 - 2^-24) * 2^127
  constexpr double kMax = std::numeric_limits<float>::max();
  const double magnitude = std::fabs(value);
  if (magnitude >= kOverflow) {
    return std::signbit(value) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (magnitude > kMax) return static_cast<float>(std::copysign(kMax, value));
  return static_cast<float>(value);
}

Result<float> read_f32(Reader& reader, std::string_view expected) {
  auto n = read_number(reader, expected);
  if (!n) return std::unexpected(std::move(n).error());
  switch (n->kind) {
    case Number::Kind::Unsigned: return static_cast<float>(n->u);
    case Number::Kind::Signed: return static_cast<float>(n->i);
    case Number::Kind::Float: break;
  }
  return narrow_to_f32(n->f);
}

Result<void> read_unit(Reader& reader, std::string_view expected) {
  if (reader.peek() == 'n') return reader.read_literal("null");
  return std::unexpected(reader.unexpected(expected));
}

namespace detail {

Result<bool> first_member(Reader& reader) {
  const int c = reader.peek();
  if (c == '"') return true;
  if (c == '}') {
    reader.advance();
    return false;
  }
  if (c == Reader::kEnd) return std::unexpected(reader.eof());
  return std::unexpected(reader.error_at(msg::kExpectedObjectKeyOrEnd, reader.offset()));
}

Result<bool> next_member(Reader& reader) {
  int c = reader.peek();
  if (c == '}') {
    reader.advance();
    return false;
  }
  if (c == ',') {
    reader.advance();
    c = reader.peek();
    if (c == '"') return true;
    if (c == '}') return std::unexpected(reader.error_at(msg::kTrailingComma, reader.offset()));
    if (c == Reader::kEnd) return std::unexpected(reader.eof());
    return std::unexpected(reader.error_at(msg::kExpectedObjectKeyOrEnd, reader.offset()));
  }
  if (c == Reader::kEnd) return std::unexpected(reader.eof());
  return std::unexpected(reader.error_at(msg::kExpectedObjectCommaOrEnd, reader.offset()));
}

Result<void> member_colon(Reader& reader) {
  const int c = reader.peek();
  if (c == ':') {
    reader.advance();
    return {};
  }
  if (c == Reader::kEnd) return std::unexpected(reader.eof());
  return std::unexpected(reader.error_at(msg::kExpectedColon, reader.offset()));
}

Result<void> array_member_start(Reader& reader, const RecordShape& shape, std::size_t index, bool& ended) {
  if (!ended) {
    const int c = reader.peek();
    if (c == Reader::kEnd) return std::unexpected(reader.eof());
    if (c == ']') {
      ended = true;
    } else if (index == 0) {
      return {};
    } else if (c == ',') {
      reader.advance();
      return {};
    } else {
      return std::unexpected(reader.error_at(msg::kExpectedArrayCommaOrEnd, reader.offset()));
    }
  }
  // The array ended before this position; the closing bracket is next.
  if (shape.members[index].presence == Presence::Required) {
    return std::unexpected(
        reader.error_at(invalid_length(index, length_text(shape.type_text, shape.members.size())), reader.offset()));
  }
  return {};
}

Result<void> array_record_end(Reader& reader, const RecordShape& shape) {
  int c = reader.peek();
  if (c == ']') {
    reader.advance();
    return {};
  }
  if (c != ',' || shape.extra_elements == ExtraElements::SyntaxError) {
    return std::unexpected(c == Reader::kEnd ? reader.eof()
                                             : reader.error_at(msg::kExpectedArrayCommaOrEnd, reader.offset()));
  }
  // Count the values past the last member, then report the whole length.
  std::size_t total = shape.members.size();
  while (c == ',') {
    reader.advance();
    if (auto r = reader.skip_value(); !r) return r;
    ++total;
    c = reader.peek();
  }
  if (c != ']') {
    return std::unexpected(c == Reader::kEnd ? reader.eof()
                                             : reader.error_at(msg::kExpectedArrayCommaOrEnd, reader.offset()));
  }
  reader.advance();
  const std::size_t n = shape.members.size();
  return std::unexpected(reader.error_at_last(
      invalid_length(total, std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence"))));
}

Error unknown_variant_error(Reader& reader, const ChoiceShape& shape, std::string_view name) {
  std::vector<std::string_view> names;
  names.reserve(shape.variants.size());
  for (const Variant& v : shape.variants) names.push_back(v.name);
  return reader.error_at_last(unknown_variant(name, names));
}

Error bare_name_error(VariantKind kind) {
  switch (kind) {
    case VariantKind::Newtype: return Error(invalid_type(kFoundUnitVariant, "newtype variant"));
    case VariantKind::Tuple: return Error(invalid_type(kFoundUnitVariant, "tuple variant"));
    case VariantKind::Struct: return Error(invalid_type(kFoundUnitVariant, "struct variant"));
    case VariantKind::Unit: break;
  }
  base::program_fault("bare_name_error for a unit alternative");
}

Result<std::size_t> read_variant_name(Reader& reader, const ChoiceShape& shape) {
  auto name = reader.read_string();
  if (!name) return std::unexpected(std::move(name).error());
  const int index = find_variant(shape, *name);
  if (index < 0) return std::unexpected(unknown_variant_error(reader, shape, *name));
  return static_cast<std::size_t>(index);
}

Result<std::size_t> read_member_variant_name(Reader& reader, const ChoiceShape& shape) {
  const int c = reader.peek();
  if (c == '"') return read_variant_name(reader, shape);
  if (c == '}') return std::unexpected(reader.error_at(msg::kInvalidValue, reader.offset()));
  return std::unexpected(reader.unexpected("variant identifier"));
}

Result<void> close_one_member(Reader& reader) {
  const int c = reader.peek();
  if (c == '}') {
    reader.advance();
    return {};
  }
  if (c == Reader::kEnd) return std::unexpected(reader.eof());
  return std::unexpected(reader.error_at(msg::kInvalidValue, reader.offset()));
}

}  // namespace detail
}  // namespace quarn::json
