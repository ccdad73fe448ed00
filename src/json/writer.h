// JSON writers over byte sinks.
//
// A sink is any type with `void write(std::string_view bytes)`; a writer
// hands it every byte once, in order, and keeps nothing, so a hashing sink
// can digest a document that is never held in memory.
//
// The texts are the canonical ones: strings escape only the quote, the
// backslash and the bytes below 0x20 (\b \t \n \f \r, others as \u00xx in
// lower case; everything else, "/" and non-ASCII included, is written as it
// is, runs in one piece); integers in plain decimal; a finite float as its
// shortest round-trip digits, positional for decimal exponents -5..15 (f64)
// or -6..12 (f32) and d.ddde±x otherwise, zero as 0.0 or -0.0; a NaN or
// infinity as null. Writer in Compact style adds no whitespace, so it
// writes the canonical form; Pretty style puts each member and element on
// its own line, indented by two spaces per level, with ": " after names.
//
// Thread-safety: a Writer is thread-compatible; the free functions are
// stateless.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/program_fault.h"
#include "json/float_text.h"

namespace quarn::json {

template <typename S>
concept ByteSink = requires(S& sink, std::string_view bytes) { sink.write(bytes); };

// Appends to a std::string.
class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void write(std::string_view bytes) { out_.append(bytes); }

 private:
  std::string& out_;
};

namespace detail {
// 0: written as is; otherwise the escape letter, or 'u' for \u00xx.
inline constexpr auto kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();
}  // namespace detail

template <ByteSink S>
void write_string(S& sink, std::string_view text) {
  sink.write("\"");
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char escape = detail::kEscapes[static_cast<unsigned char>(text[i])];
    if (escape == 0) [[likely]] continue;
    if (i > run) sink.write(text.substr(run, i - run));
    if (escape == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(text[i]);
      const char buffer[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      sink.write(std::string_view(buffer, 6));
    } else {
      const char buffer[2] = {'\\', escape};
      sink.write(std::string_view(buffer, 2));
    }
    run = i + 1;
  }
  if (text.size() > run) sink.write(text.substr(run));
  sink.write("\"");
}

template <ByteSink S, std::integral I>
void write_integer(S& sink, I value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  sink.write(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

template <ByteSink S>
void write_f64(S& sink, double value) {
  if (!std::isfinite(value)) {
    sink.write("null");
    return;
  }
  char buffer[kMaxFloatText];
  sink.write(std::string_view(buffer, format_f64(buffer, value)));
}

template <ByteSink S>
void write_f32(S& sink, float value) {
  if (!std::isfinite(value)) {
    sink.write("null");
    return;
  }
  char buffer[kMaxFloatText];
  sink.write(std::string_view(buffer, format_f32(buffer, value)));
}

enum class Style : std::uint8_t { Compact, Pretty };

// A streaming writer of one document: values, arrays and objects with the
// commas, and in Pretty style the line breaks and indentation, put in for
// the caller. Misuse (a key outside an object, unbalanced ends) is a
// program fault.
template <ByteSink S>
class Writer {
 public:
  explicit Writer(S& sink, Style style = Style::Compact) : sink_(sink), style_(style) {}

  void null_value() { raw_value("null"); }
  void bool_value(bool value) { raw_value(value ? "true" : "false"); }
  template <std::integral I>
  void integer_value(I value) {
    before_value();
    write_integer(sink_, value);
  }
  void f64_value(double value) {
    before_value();
    write_f64(sink_, value);
  }
  void f32_value(float value) {
    before_value();
    write_f32(sink_, value);
  }
  void string_value(std::string_view value) {
    before_value();
    write_string(sink_, value);
  }
  // Bytes that already form one JSON value.
  void raw_value(std::string_view json) {
    before_value();
    sink_.write(json);
  }

  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void key(std::string_view name) {
    if (depth_ == 0 || top().bracket != '{' || top().key_pending) {
      base::program_fault("json Writer: key outside an object");
    }
    separate();
    write_string(sink_, name);
    sink_.write(style_ == Style::Pretty ? ": " : ":");
    top().key_pending = true;
  }

 private:
  struct Level {
    char bracket = 0;
    bool has_items = false;
    bool key_pending = false;
  };
  // Levels live inline up to this depth, so writing allocates nothing for
  // documents of ordinary depth.
  static constexpr std::size_t kInlineLevels = 32;

  Level& top() { return depth_ <= kInlineLevels ? inline_[depth_ - 1] : spill_[depth_ - kInlineLevels - 1]; }
  void push(Level level) {
    if (depth_ < kInlineLevels) {
      inline_[depth_] = level;
    } else {
      spill_.resize(depth_ - kInlineLevels + 1);
      spill_.back() = level;
    }
    ++depth_;
  }

  void separate() {
    Level& level = top();
    if (level.has_items) sink_.write(",");
    level.has_items = true;
    if (style_ == Style::Pretty) newline();
  }
  void before_value() {
    if (depth_ == 0) return;
    Level& level = top();
    if (level.bracket == '{') {
      if (!level.key_pending) base::program_fault("json Writer: object value without a key");
      level.key_pending = false;
      return;
    }
    separate();
  }
  void open(char bracket) {
    before_value();
    const char text[1] = {bracket};
    sink_.write(std::string_view(text, 1));
    push(Level{bracket});
  }
  void close(char bracket) {
    if (depth_ == 0 || top().bracket != (bracket == ']' ? '[' : '{') || top().key_pending) {
      base::program_fault("json Writer: unbalanced end");
    }
    const bool had_items = top().has_items;
    --depth_;
    if (style_ == Style::Pretty && had_items) newline();
    const char text[1] = {bracket};
    sink_.write(std::string_view(text, 1));
  }
  void newline() {
    sink_.write("\n");
    for (std::size_t i = 0; i < depth_; ++i) sink_.write("  ");
  }

  S& sink_;
  Style style_;
  std::size_t depth_ = 0;
  Level inline_[kInlineLevels];
  std::vector<Level> spill_;
};

}  // namespace quarn::json
