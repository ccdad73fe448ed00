// The whole text as exactly one token, the empty text included (a token with
// empty text, offsets 0 and 0, position 0).
//
// Thread-safety: thread-compatible; copies are independent.
#pragma once

#include <string_view>

#include "orvane/tokenizer/token_stream.h"

namespace orvane {

class RawTokenStream final : public TokenStream {
 public:
  explicit RawTokenStream(Token& token) : token_(&token) {}

  bool advance() override {
    const bool result = has_token_;
    has_token_ = false;
    return result;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  Token* token_;
  bool has_token_ = true;
};

class RawTokenizer {
 public:
  RawTokenStream token_stream(std::string_view text) {
    token_.reset();
    token_.position = 0;
    token_.position_length = 1;
    token_.offset_from = 0;
    token_.offset_to = text.size();
    token_.text.append(text);
    return RawTokenStream(token_);
  }

 private:
  Token token_;
};

}  // namespace orvane
