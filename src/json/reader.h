// The strict JSON pull reader.
//
// One Reader reads one document held in memory, front to back, without
// copying it. It knows JSON syntax only; the typed readers of read.h drive it
// to read records, tagged choices, lists, maps and optional values.
//
// Checks made when the reader is opened, before any byte is read:
//   - the input must be shorter than 4 GiB (the one error without position);
//   - the input must be valid UTF-8. Invalid UTF-8 anywhere wins over every
//     other fault, so a document holding an invalid byte fails at once with
//     "Invalid UTF-8 characters in json" at its first invalid byte; strings
//     read later need no check of their own.
//
// Positions: a syntax error points at the byte where it was found; a fault
// whose byte would lie past the end becomes "EOF while parsing" at the last
// byte. Errors raised without a position (message errors of typed readers)
// are positioned by the enclosing container reader through position(): at
// the next byte after whitespace.
//
// Nesting budget: every object or array a typed reader enters takes one unit
// from 255 (enter()/leave()); entering with one unit left fails, so at most
// 254 containers are open at once. Skipped values take nothing and are
// skipped without recursion, so their nesting is unlimited.
//
// Thread-safety: thread-compatible; one reader per document and thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"

namespace quarn::json {

template <typename T>
using Result = std::expected<T, Error>;

// A JSON number as the reader classifies it: an integer from -2^63 to
// 2^64-1 written without fraction and exponent is Unsigned (non-negative) or
// Signed (negative); every other number, -0 included (as +0.0 unless the
// reader was opened to keep its sign), is a Float, the nearest 64-bit value.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  union {
    std::uint64_t u = 0;
    std::int64_t i;
    double f;
  };

  static Number from_unsigned(std::uint64_t v) { Number n; n.kind = Kind::Unsigned; n.u = v; return n; }
  static Number from_signed(std::int64_t v) {  // negative values become Signed
    if (v >= 0) return from_unsigned(static_cast<std::uint64_t>(v));
    Number n; n.kind = Kind::Signed; n.i = v; return n;
  }
  static Number from_float(double v) { Number n; n.kind = Kind::Float; n.f = v; return n; }

  bool is_integer() const { return kind != Kind::Float; }
  // The nearest 64-bit float.
  double to_f64() const {
    switch (kind) {
      case Kind::Unsigned: return static_cast<double>(u);
      case Kind::Signed: return static_cast<double>(i);
      case Kind::Float: return f;
    }
    return f;
  }
  // The found part of messages: integer `n` or floating point `x`.
  std::string found() const;

  friend bool operator==(const Number& a, const Number& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::Unsigned: return a.u == b.u;
      case Kind::Signed: return a.i == b.i;
      case Kind::Float: return a.f == b.f;
    }
    return false;
  }
};

// What the next value is, judged by its first byte.
enum class Token : std::uint8_t { End, Null, True, False, Number, String, Array, Object, Other };

// Choices made when a reader is opened; the defaults suit every document
// whose readers do not say otherwise.
struct ReaderOptions {
  // Read the integer form "-0" as the float -0.0 rather than +0.0, for
  // documents whose values keep the sign of zero (graph identities and
  // weights). "-0.0", "-0e0" and underflows keep their sign either way.
  bool keep_integer_negative_zero = false;
};

class Reader {
 public:
  static constexpr int kEnd = -1;
  static constexpr std::uint64_t kMaxInput = std::uint64_t{1} << 32;
  static constexpr std::uint8_t kNestingBudget = 255;

  // Checks the length and UTF-8 of `input`, which must outlive the reader.
  static Result<Reader> open(std::string_view input, ReaderOptions options = {});

  std::string_view input() const { return input_; }
  // Offset of the next byte to read.
  std::size_t offset() const { return pos_; }
  // Offset of the last byte consumed (0 before the first).
  std::size_t last_offset() const { return pos_ == 0 ? 0 : pos_ - 1; }
  std::uint8_t nesting_budget() const { return budget_; }

  // Skips whitespace (space, tab, line feed, carriage return) and returns the
  // next byte without consuming it, or kEnd.
  int peek() {
    while (pos_ < input_.size()) {
      const char c = input_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return kEnd;
  }
  // Skips whitespace and classifies the next value by its first byte
  // (Other: a byte that cannot start a value, such as ']' or ',').
  Token peek_token() {
    const int c = peek();
    switch (c) {
      case kEnd: return Token::End;
      case 'n': return Token::Null;
      case 't': return Token::True;
      case 'f': return Token::False;
      case '"': return Token::String;
      case '[': return Token::Array;
      case '{': return Token::Object;
      default: return c == '-' || (c >= '0' && c <= '9') ? Token::Number : Token::Other;
    }
  }
  // Consumes the byte that peek() returned.
  void advance() { ++pos_; }

  // Reads the string whose opening quote peek() returned, escapes decoded.
  // The view points into the input or into the reader's scratch buffer and
  // stays valid until the next string is read.
  Result<std::string_view> read_string();
  // Reads the number whose first byte ('-' or a digit) peek() returned.
  Result<Number> read_number();
  // Reads `literal` ("true", "false" or "null") whose first letter peek()
  // returned.
  Result<void> read_literal(std::string_view literal);
  // Reads one well-formed value of any kind and discards it, without
  // recursion and without touching the nesting budget.
  Result<void> skip_value();

  // Takes one unit of the nesting budget for the container whose opening
  // byte peek() returned, and consumes that byte.
  Result<void> enter() {
    if (budget_ <= 1) [[unlikely]] return std::unexpected(error_at(msg::kNesting, pos_));
    --budget_;
    ++pos_;
    return {};
  }
  // Gives the unit back.
  void leave() { ++budget_; }

  // The value at the reader's position met where `expected` was due: reads
  // it (skipping arrays and objects) and returns "invalid type: <found>,
  // expected <expected>" at its last byte, or the syntax error met on the
  // way, or "Invalid JSON value" for a byte that cannot start a value.
  Error unexpected(std::string_view expected);

  // A positioned error at `offset`; an offset at or past the end gives
  // "EOF while parsing" at the last byte.
  Error error_at(std::string_view message, std::size_t offset) const;
  Error error_at(std::string message, std::size_t offset) const;
  // "EOF while parsing" at the last byte.
  Error eof() const;
  // A positioned error at the last consumed byte.
  Error error_at_last(std::string message) const { return error_at(std::move(message), last_offset()); }
  // Gives an error without a position the offset of the next byte after
  // whitespace (the last byte when none follows); keeps an existing one.
  Error position(Error error);
  // After the document's value: only whitespace may follow.
  Result<void> finish();

 private:
  explicit Reader(std::string_view input) : input_(input) {}

  template <bool kDecode>
  Result<std::string_view> scan_string();
  Result<void> read_hex4(std::uint32_t& out);

  std::string_view input_;
  std::size_t pos_ = 0;
  std::uint8_t budget_ = kNestingBudget;
  ReaderOptions options_;
  std::string scratch_;
  std::vector<char> skip_stack_;
};

// Keeps a unit of the nesting budget for a scope: pairs enter() and leave().
class NestingScope {
 public:
  explicit NestingScope(Reader& reader) : reader_(reader) {}
  ~NestingScope() { reader_.leave(); }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  Reader& reader_;
};

}  // namespace quarn::json
