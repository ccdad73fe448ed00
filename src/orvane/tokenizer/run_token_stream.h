// The tokenizer and stream shared by the simple and whitespace tokenizers:
// tokens are the maximal runs of characters that a character class accepts.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstddef>
#include <string_view>

#include "orvane/tokenizer/token_stream.h"
#include "orvane/tokenizer/unicode.h"

namespace orvane {

// `Class` offers `static bool ascii(unsigned char)` and
// `static bool non_ascii(char32_t)`; a byte that starts no valid UTF-8
// sequence reaches non_ascii as unicode::kInvalidByte.
template <typename Class>
class RunTokenStream final : public TokenStream {
 public:
  RunTokenStream(std::string_view text, Token& token) : text_(text), token_(&token) {}

  bool advance() override {
    // Every call, also one that finds no token, clears the text and moves
    // the position on (wrapping from the all-ones start value to 0).
    token_->text.clear();
    token_->position += 1;
    const std::size_t size = text_.size();
    std::size_t i = cursor_;
    std::size_t length = 0;
    while (i < size && !accepts(i, length)) i += length;
    if (i >= size) {
      cursor_ = size;
      return false;
    }
    const std::size_t start = i;
    i += length;
    std::size_t end = size;
    while (i < size) {
      if (!accepts(i, length)) {
        end = i;
        i += length;  // the character that ended the token is consumed
        break;
      }
      i += length;
    }
    cursor_ = i;
    token_->offset_from = start;
    token_->offset_to = end;
    token_->text.append(text_.data() + start, end - start);
    return true;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  // Whether the character at `at` belongs to a token; sets its byte length.
  bool accepts(std::size_t at, std::size_t& length) const {
    const auto byte = static_cast<unsigned char>(text_[at]);
    if (byte < 0x80) [[likely]] {
      length = 1;
      return Class::ascii(byte);
    }
    const unicode::DecodedChar c = unicode::decode_non_ascii(text_.substr(at));
    length = c.length;
    return Class::non_ascii(c.code_point);
  }

  std::string_view text_;
  std::size_t cursor_ = 0;
  Token* token_;
};

// A tokenizer whose tokens are the runs of characters `Class` accepts.
template <typename Class>
class RunTokenizer {
 public:
  RunTokenStream<Class> token_stream(std::string_view text) {
    token_.reset();
    return RunTokenStream<Class>(text, token_);
  }

 private:
  Token token_;
};

}  // namespace orvane
