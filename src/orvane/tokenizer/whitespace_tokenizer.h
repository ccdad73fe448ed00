// Tokens are the maximal runs of characters other than the five ASCII
// separators space, tab, line feed, form feed and carriage return. Every
// other character is a token character: U+000B, U+0085, U+00A0 and the other
// Unicode spaces, and bytes that are not valid UTF-8.
//
// Thread-safety: thread-compatible; copies are independent.
#pragma once

#include <cstdint>
#include <string_view>

#include "orvane/tokenizer/run_token_stream.h"

namespace orvane {

struct NonSeparatorClass {
  static constexpr std::uint64_t kSeparators =
      (std::uint64_t{1} << ' ') | (1u << '\t') | (1u << '\n') | (1u << '\f') | (1u << '\r');
  static bool ascii(unsigned char byte) { return byte > ' ' || ((kSeparators >> byte) & 1) == 0; }
  static bool non_ascii(char32_t) { return true; }
};

using WhitespaceTokenStream = RunTokenStream<NonSeparatorClass>;
using WhitespaceTokenizer = RunTokenizer<NonSeparatorClass>;

}  // namespace orvane
