#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/utf8.h"

namespace quarn::json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end a run of plain string bytes: the quote, the backslash and
// the control characters.
constexpr bool is_string_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// True when one of the eight bytes in `word` is a quote, backslash or byte
// below 0x20 (classic has-zero-byte tests on transformed words).
inline bool word_has_special(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  const std::uint64_t has_quote = (quote - kOnes) & ~quote & kHigh;
  const std::uint64_t has_backslash = (backslash - kOnes) & ~backslash & kHigh;
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return (has_quote | has_backslash | below_space) != 0;
}

}  // namespace

std::string Number::found() const {
  switch (kind) {
    case Kind::Unsigned: return found_unsigned(u);
    case Kind::Signed: return found_signed(i);
    case Kind::Float: return found_float(f);
  }
  return {};
}

Result<Reader> Reader::open(std::string_view input, ReaderOptions options) {
  if (input.size() >= kMaxInput) return std::unexpected(Error(input_too_large_message(input.size())));
  Reader reader(input);
  reader.options_ = options;
  const std::size_t bad = first_invalid_utf8(input);
  if (bad != kAllValidUtf8) return std::unexpected(reader.error_at(msg::kInvalidUtf8, bad));
  return reader;
}

Error Reader::error_at(std::string_view message, std::size_t offset) const {
  return error_at(std::string(message), offset);
}

Error Reader::error_at(std::string message, std::size_t offset) const {
  if (offset >= input_.size()) return eof();
  return Error(std::move(message), input_, offset);
}

Error Reader::eof() const {
  return Error(std::string(msg::kEof), input_, input_.empty() ? 0 : input_.size() - 1);
}

Error Reader::position(Error error) {
  if (error.has_position()) return error;
  peek();
  std::size_t offset = pos_;
  if (offset >= input_.size()) offset = input_.empty() ? 0 : input_.size() - 1;
  return Error(error.message(), input_, offset);
}

Result<void> Reader::finish() {
  if (peek() != kEnd) return std::unexpected(error_at(msg::kTrailingCharacters, pos_));
  return {};
}

Result<void> Reader::read_literal(std::string_view literal) {
  // The first letter was peeked by the caller.
  ++pos_;
  for (std::size_t k = 1; k < literal.size(); ++k, ++pos_) {
    if (pos_ >= input_.size()) return std::unexpected(eof());
    if (input_[pos_] != literal[k]) return std::unexpected(error_at(msg::kInvalidLiteral, pos_));
  }
  return {};
}

Result<void> Reader::read_hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k, ++pos_) {
    if (pos_ >= input_.size()) return std::unexpected(eof());
    const int v = hex_value(input_[pos_]);
    if (v < 0) return std::unexpected(error_at(msg::kInvalidUnicodeCodePoint, pos_));
    out = out * 16 + static_cast<std::uint32_t>(v);
  }
  return {};
}

template <bool kDecode>
Result<std::string_view> Reader::scan_string() {
  const char* data = input_.data();
  const std::size_t size = input_.size();
  ++pos_;  // the opening quote
  const std::size_t start = pos_;
  bool escaped = false;
  for (;;) {
    // A run of plain bytes, eight at a time where possible.
    const std::size_t run_start = pos_;
    while (pos_ + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + pos_, 8);
      if (word_has_special(word)) break;
      pos_ += 8;
    }
    while (pos_ < size && !is_string_special(static_cast<unsigned char>(data[pos_]))) ++pos_;
    if (pos_ >= size) return std::unexpected(eof());
    if constexpr (kDecode) {
      if (escaped) scratch_.append(data + run_start, pos_ - run_start);
    }
    const char c = data[pos_];
    if (c == '"') {
      const std::string_view result = escaped ? std::string_view(scratch_) : input_.substr(start, pos_ - start);
      ++pos_;
      return result;
    }
    if (c != '\\') return std::unexpected(error_at(msg::kControlCharacter, pos_));
    // An escape: from here on the string is decoded into the scratch buffer.
    if constexpr (kDecode) {
      if (!escaped) scratch_.assign(data + start, pos_ - start);
    }
    escaped = true;
    ++pos_;
    if (pos_ >= size) return std::unexpected(eof());
    char simple = 0;
    switch (data[pos_]) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: return std::unexpected(error_at(msg::kInvalidEscape, pos_));
    }
    ++pos_;
    if (simple != 0) {
      if constexpr (kDecode) scratch_.push_back(simple);
      continue;
    }
    std::uint32_t cp;
    if (auto r = read_hex4(cp); !r) return std::unexpected(std::move(r).error());
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error_at(msg::kInvalidSurrogate, pos_ - 1));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed at once by a low one.
      if (pos_ >= size) return std::unexpected(eof());
      if (data[pos_] != '\\') return std::unexpected(error_at(msg::kInvalidSurrogate, pos_));
      ++pos_;
      if (pos_ >= size) return std::unexpected(eof());
      if (data[pos_] != 'u') return std::unexpected(error_at(msg::kInvalidSurrogate, pos_));
      ++pos_;
      std::uint32_t low;
      if (auto r = read_hex4(low); !r) return std::unexpected(std::move(r).error());
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error_at(msg::kInvalidSurrogate, pos_ - 1));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if constexpr (kDecode) append_utf8(scratch_, cp);
  }
}

Result<std::string_view> Reader::read_string() { return scan_string<true>(); }

Result<Number> Reader::read_number() {
  const char* data = input_.data();
  const std::size_t size = input_.size();
  const std::size_t start = pos_;
  const bool negative = data[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= size) return std::unexpected(eof());
  const std::size_t int_start = pos_;
  std::uint64_t mantissa = 0;
  bool overflow = false;
  if (data[pos_] == '0') {
    ++pos_;
  } else if (is_digit(data[pos_])) {
    while (pos_ < size && is_digit(data[pos_])) {
      const std::uint64_t digit = static_cast<std::uint64_t>(data[pos_] - '0');
      if (__builtin_mul_overflow(mantissa, 10, &mantissa) || __builtin_add_overflow(mantissa, digit, &mantissa)) {
        overflow = true;
      }
      ++pos_;
    }
  } else {
    return std::unexpected(error_at(msg::kInvalidNumber, pos_));
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  std::size_t frac_start = pos_, frac_end = pos_;
  if (pos_ < size && data[pos_] == '.') {
    is_float = true;
    ++pos_;
    frac_start = pos_;
    if (pos_ >= size) return std::unexpected(eof());
    if (!is_digit(data[pos_])) return std::unexpected(error_at(msg::kInvalidNumber, pos_));
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
    frac_end = pos_;
  }
  std::int64_t exponent = 0;
  if (pos_ < size && (data[pos_] == 'e' || data[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exponent_negative = false;
    if (pos_ < size && (data[pos_] == '+' || data[pos_] == '-')) {
      exponent_negative = data[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= size) return std::unexpected(eof());
    if (!is_digit(data[pos_])) return std::unexpected(error_at(msg::kInvalidNumber, pos_));
    while (pos_ < size && is_digit(data[pos_])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (data[pos_] - '0');
      ++pos_;
    }
    if (exponent_negative) exponent = -exponent;
  }

  if (!is_float && !overflow) {
    if (!negative) return Number::from_unsigned(mantissa);
    if (mantissa == 0) return Number::from_float(options_.keep_integer_negative_zero ? -0.0 : 0.0);
    if (mantissa <= std::uint64_t{1} << 63) return Number::from_signed(static_cast<std::int64_t>(0 - mantissa));
  }

  double value = 0;
  auto result = std::from_chars(data + start, data + pos_, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Out of range is either past the largest float or below the smallest
    // subnormal: decide by the decimal exponent of the first non-zero digit.
    std::int64_t first_digit_exponent = 0;
    bool found = false;
    for (std::size_t k = int_start; k < int_end && !found; ++k) {
      if (data[k] != '0') {
        first_digit_exponent = static_cast<std::int64_t>(int_end - k) - 1;
        found = true;
      }
    }
    for (std::size_t k = frac_start; k < frac_end && !found; ++k) {
      if (data[k] != '0') {
        first_digit_exponent = -static_cast<std::int64_t>(k - frac_start) - 1;
        found = true;
      }
    }
    if (found && first_digit_exponent + exponent >= 0) {
      return std::unexpected(error_at(msg::kFloatNotFinite, pos_ - 1));
    }
    value = negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc{} || result.ptr != data + pos_) {
    return std::unexpected(error_at(msg::kInvalidNumber, pos_ - 1));
  }
  if (!std::isfinite(value)) return std::unexpected(error_at(msg::kFloatNotFinite, pos_ - 1));
  return Number::from_float(value);
}

Result<void> Reader::skip_value() {
  // Each open container is one byte on an explicit stack: '[' or '{'.
  skip_stack_.clear();
  for (;;) {
    // A value is due.
    int c = peek();
    switch (c) {
      case kEnd:
        return std::unexpected(eof());
      case '{':
        ++pos_;
        c = peek();
        if (c == '}') {
          ++pos_;
          break;
        }
        if (c != '"') {
          return std::unexpected(c == kEnd ? eof() : error_at(msg::kExpectedObjectKeyOrEnd, pos_));
        }
        if (auto r = scan_string<false>(); !r) return std::unexpected(std::move(r).error());
        c = peek();
        if (c != ':') return std::unexpected(c == kEnd ? eof() : error_at(msg::kExpectedColon, pos_));
        ++pos_;
        skip_stack_.push_back('{');
        continue;
      case '[':
        ++pos_;
        if (peek() == ']') {
          ++pos_;
          break;
        }
        skip_stack_.push_back('[');
        continue;
      case '"':
        if (auto r = scan_string<false>(); !r) return std::unexpected(std::move(r).error());
        break;
      case 't':
        if (auto r = read_literal("true"); !r) return r;
        break;
      case 'f':
        if (auto r = read_literal("false"); !r) return r;
        break;
      case 'n':
        if (auto r = read_literal("null"); !r) return r;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (auto r = read_number(); !r) return std::unexpected(std::move(r).error());
          break;
        }
        return std::unexpected(error_at(msg::kInvalidValue, pos_));
    }
    // A value ended: close containers until another value is due.
    bool value_due = false;
    while (!skip_stack_.empty() && !value_due) {
      c = peek();
      if (skip_stack_.back() == '[') {
        if (c == ',') {
          ++pos_;
          value_due = true;
        } else if (c == ']') {
          ++pos_;
          skip_stack_.pop_back();
        } else {
          return std::unexpected(c == kEnd ? eof() : error_at(msg::kExpectedArrayCommaOrEnd, pos_));
        }
      } else {
        if (c == ',') {
          ++pos_;
          c = peek();
          if (c == '}') return std::unexpected(error_at(msg::kTrailingComma, pos_));
          if (c != '"') {
            return std::unexpected(c == kEnd ? eof() : error_at(msg::kExpectedObjectKeyOrEnd, pos_));
          }
          if (auto r = scan_string<false>(); !r) return std::unexpected(std::move(r).error());
          c = peek();
          if (c != ':') return std::unexpected(c == kEnd ? eof() : error_at(msg::kExpectedColon, pos_));
          ++pos_;
          value_due = true;
        } else if (c == '}') {
          ++pos_;
          skip_stack_.pop_back();
        } else {
          return std::unexpected(c == kEnd ? eof() : error_at(msg::kExpectedObjectCommaOrEnd, pos_));
        }
      }
    }
    if (!value_due) return {};
  }
}

Error Reader::unexpected(std::string_view expected) {
  const int c = peek();
  switch (c) {
    case kEnd:
      return eof();
    case '"': {
      auto s = read_string();
      if (!s) return std::move(s).error();
      return error_at_last(invalid_type(found_string(*s), expected));
    }
    case 't':
    case 'f': {
      const bool value = c == 't';
      if (auto r = read_literal(value ? "true" : "false"); !r) return std::move(r).error();
      return error_at_last(invalid_type(found_bool(value), expected));
    }
    case 'n':
      if (auto r = read_literal("null"); !r) return std::move(r).error();
      return error_at_last(invalid_type(kFoundNull, expected));
    case '[':
    case '{':
      if (auto r = skip_value(); !r) return std::move(r).error();
      return error_at_last(invalid_type(c == '[' ? kFoundSequence : kFoundMap, expected));
    default:
      if (c == '-' || is_digit(c)) {
        auto n = read_number();
        if (!n) return std::move(n).error();
        return error_at_last(invalid_type(n->found(), expected));
      }
      return error_at(msg::kInvalidValue, pos_);
  }
}

}  // namespace quarn::json
