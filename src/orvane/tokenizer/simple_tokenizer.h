// Tokens are the maximal runs of alphanumeric characters: Unicode
// Alphabetic or general category Nd, Nl or No. Everything else separates
// tokens (white space, punctuation, symbols, '_', '\'', '-', combining marks
// that are not Alphabetic, and bytes that are not valid UTF-8).
//
// Thread-safety: thread-compatible; copies are independent.
#pragma once

#include <string_view>

#include "orvane/tokenizer/run_token_stream.h"

namespace orvane {

struct AlphanumericClass {
  static bool ascii(unsigned char byte) { return unicode::is_alphanumeric(byte); }
  static bool non_ascii(char32_t code_point) { return unicode::is_alphanumeric_non_ascii(code_point); }
};

using SimpleTokenStream = RunTokenStream<AlphanumericClass>;
using SimpleTokenizer = RunTokenizer<AlphanumericClass>;

}  // namespace orvane
