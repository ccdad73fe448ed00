// The facet tokenizer: over an encoded facet path it gives the root (empty
// text), then every prefix of the path that ends just before a separator,
// then the whole path. For 'a' 0 'b' 0 'c': "", "a", "a" 0 "b", "a" 0 "b" 0
// "c". The token's text only grows by appending, so a path of n steps costs
// one pass over its bytes. Every token has position 0 and offsets 0 and 0.
//
// Thread-safety: thread-compatible; copies are independent.
#pragma once

#include <cstddef>
#include <string_view>

#include "orvane/tokenizer/token_stream.h"

namespace orvane {

class FacetTokenStream final : public TokenStream {
 public:
  FacetTokenStream(std::string_view encoded, Token& token) : encoded_(encoded), token_(&token) {}

  bool advance() override {
    switch (state_) {
      case State::RootNotGiven:
        state_ = encoded_.empty() ? State::Terminated : State::UpToCursor;
        return true;
      case State::UpToCursor: {
        // The search starts after the cursor, so a path that starts with a
        // separator (an empty first step) gives the whole path next.
        const std::size_t next = encoded_.size() > cursor_ + 1 ? encoded_.find('\0', cursor_ + 1)
                                                               : std::string_view::npos;
        if (next == std::string_view::npos) {
          token_->text.append(encoded_.substr(cursor_));
          state_ = State::Terminated;
        } else {
          token_->text.append(encoded_.substr(cursor_, next - cursor_));
          cursor_ = next;
        }
        return true;
      }
      case State::Terminated: return false;
    }
    return false;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  enum class State : unsigned char { RootNotGiven, UpToCursor, Terminated };

  State state_ = State::RootNotGiven;
  std::size_t cursor_ = 0;
  std::string_view encoded_;
  Token* token_;
};

class FacetTokenizer {
 public:
  // `encoded` is the encoded form of a facet (Facet::encoded_str()).
  FacetTokenStream token_stream(std::string_view encoded) {
    token_.reset();
    token_.position = 0;
    return FacetTokenStream(encoded, token_);
  }

 private:
  Token token_;
};

}  // namespace orvane
