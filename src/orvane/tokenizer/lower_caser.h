// The lower-casing filter. ASCII texts are lower-cased in place (A to Z
// only); other texts get each character's full, context-free lower-case
// mapping (İ becomes "i" + U+0307; Σ always becomes σ, there is no
// final-sigma rule), written into the filter's buffer, which is then
// exchanged with the token's text, so buffers are reused, never copied.
//
// Thread-safety: thread-compatible; copies are independent.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "orvane/tokenizer/token_stream.h"
#include "orvane/tokenizer/unicode.h"

namespace orvane {

template <typename Inner>
class LowerCaserTokenStream final : public TokenStream {
 public:
  LowerCaserTokenStream(std::string& buffer, Inner inner) : buffer_(&buffer), inner_(std::move(inner)) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    std::string& text = inner_.token_mut().text;
    bool ascii = true;
    for (const char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
      }
    } else {
      buffer_->reserve(50);
      unicode::to_lowercase_unicode(text, *buffer_);
      text.swap(*buffer_);
    }
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  std::string* buffer_;
  Inner inner_;
};

template <Tokenizer T>
class LowerCaserFilter {
 public:
  explicit LowerCaserFilter(T inner) : inner_(std::move(inner)) {}

  LowerCaserTokenStream<TokenStreamOf<T>> token_stream(std::string_view text) {
    buffer_.clear();
    return LowerCaserTokenStream<TokenStreamOf<T>>(buffer_, inner_.token_stream(text));
  }

 private:
  T inner_;
  std::string buffer_;
};

// The filter value: LowerCaser().transform(tokenizer).
struct LowerCaser {
  template <Tokenizer T>
  LowerCaserFilter<T> transform(T tokenizer) const {
    return LowerCaserFilter<T>(std::move(tokenizer));
  }
};

}  // namespace orvane
