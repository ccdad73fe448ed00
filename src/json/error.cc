#include "json/error.h"

#include <fmt/format.h>

#include <algorithm>

#include "json/float_text.h"
#include "json/utf8.h"

namespace quarn::json {
namespace {

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

// The excerpt spans about eight bytes on each side of the fault; each edge
// moves outward over continuation bytes, at most to 17 bytes from the fault,
// so that it does not cut a character.
constexpr std::size_t kExcerptSide = 8;
constexpr std::size_t kExcerptReach = 17;

}  // namespace

Error::Error(std::string message, std::string_view input, std::size_t offset)
    : message_(std::move(message)), offset_(offset) {
  const std::size_t before = std::min(offset, input.size());
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < before; ++i) {
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  line_ = line;
  column_ = static_cast<std::uint32_t>(offset - line_start + 1);

  std::size_t start = offset >= kExcerptSide ? offset - kExcerptSide : 0;
  while (start > 0 && offset - start < kExcerptReach && start < input.size() && is_continuation(input[start])) {
    --start;
  }
  std::size_t end;
  if (offset + kExcerptSide < input.size()) {
    end = offset + kExcerptSide;
    while (end - offset < kExcerptReach && end < input.size() && is_continuation(input[end - 1])) ++end;
  } else {
    end = input.size();
  }
  start = std::min(start, end);
  excerpt_ = utf8_lossy(input.substr(start, end - start));
  for (std::size_t i = start; i < end; ++i) marker_.push_back(i == offset ? '^' : '.');
  if (offset >= end) marker_.push_back('^');  // only for an empty input
}

std::string Error::to_string() const {
  if (!has_position()) return message_;
  return fmt::format("{} at line {} column {}\n\n\t{}\n\t{}\n", message_, line_, column_, excerpt_, marker_);
}

std::string input_too_large_message(std::uint64_t length) {
  return fmt::format("Only support JSON less than 4 GB, the input JSON is too large here, len is {}", length);
}

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string found_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string found_float(double value) { return fmt::format("floating point `{}`", positional_text(value)); }

std::string found_string(std::string_view decoded) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < decoded.size()) {
    const auto c = static_cast<std::uint8_t>(decoded[i]);
    std::size_t length = utf8_sequence_length(decoded.substr(i));
    if (length == 0) {  // strings the reader decodes are valid UTF-8
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    char32_t cp = c;
    if (length == 2) cp = ((c & 0x1F) << 6) | (decoded[i + 1] & 0x3F);
    if (length == 3) cp = ((c & 0x0F) << 12) | ((decoded[i + 1] & 0x3F) << 6) | (decoded[i + 2] & 0x3F);
    if (length == 4) {
      cp = ((c & 0x07) << 18) | ((decoded[i + 1] & 0x3F) << 12) | ((decoded[i + 2] & 0x3F) << 6) |
           (decoded[i + 3] & 0x3F);
    }
    switch (cp) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      case '\n': out.append("\\n"); break;
      case 0: out.append("\\0"); break;
      default:
        if (is_unprintable(cp)) {
          out.append(fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp)));
        } else {
          out.append(decoded.substr(i, length));
        }
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string out = fmt::format("unknown variant `{}`, ", name);
  switch (variants.size()) {
    case 0: out.append("there are no variants"); break;
    case 1: out.append(fmt::format("expected `{}`", variants[0])); break;
    case 2: out.append(fmt::format("expected `{}` or `{}`", variants[0], variants[1])); break;
    default:
      out.append("expected one of ");
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(fmt::format("`{}`", variants[i]));
      }
  }
  return out;
}

std::string length_text(std::string_view type_text, std::size_t members) {
  return fmt::format("{} with {} element{}", type_text, members, members == 1 ? "" : "s");
}

}  // namespace quarn::json
