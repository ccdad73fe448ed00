// The long-token remover: drops every token whose text is `limit` bytes or
// longer (a token of exactly the limit is dropped). A dropped token keeps
// the position the tokenizer gave it, so the positions of the stream show a
// gap where it was.
//
// Thread-safety: thread-compatible; copies are independent.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "orvane/tokenizer/token_stream.h"

namespace orvane {

template <typename Inner>
class RemoveLongFilterStream final : public TokenStream {
 public:
  RemoveLongFilterStream(std::size_t limit, Inner inner) : limit_(limit), inner_(std::move(inner)) {}

  bool advance() override {
    while (inner_.advance()) {
      if (inner_.token().text.size() < limit_) return true;
    }
    return false;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  std::size_t limit_;
  Inner inner_;
};

template <Tokenizer T>
class RemoveLongFilterWrapper {
 public:
  RemoveLongFilterWrapper(std::size_t limit, T inner) : limit_(limit), inner_(std::move(inner)) {}

  RemoveLongFilterStream<TokenStreamOf<T>> token_stream(std::string_view text) {
    return RemoveLongFilterStream<TokenStreamOf<T>>(limit_, inner_.token_stream(text));
  }

 private:
  std::size_t limit_;
  T inner_;
};

// The filter value: RemoveLongFilter::limit(40).transform(tokenizer).
class RemoveLongFilter {
 public:
  // Tokens of `length_limit` bytes or more are dropped.
  static RemoveLongFilter limit(std::size_t length_limit) { return RemoveLongFilter(length_limit); }

  template <Tokenizer T>
  RemoveLongFilterWrapper<T> transform(T tokenizer) const {
    return RemoveLongFilterWrapper<T>(limit_, std::move(tokenizer));
  }

 private:
  explicit RemoveLongFilter(std::size_t limit) : limit_(limit) {}
  std::size_t limit_;
};

}  // namespace orvane
