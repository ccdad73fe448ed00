// Token streams and the tokenizer contracts.
//
// A tokenizer owns one Token; `token_stream(text)` resets it and returns a
// stream that writes every token it produces into that same object. So the
// token a stream exposes is valid until the stream is advanced again or
// dropped, a tokenizer serves one live stream at a time, and the token's
// text buffer is reused from token to token. Code that analyses in several
// places at once works on copies of the tokenizer.
//
// Tokenizers and filter chains are plain copyable types with static
// dispatch inside (the `Tokenizer` concept); concrete streams are `final`
// so calls from one nested stream to the next are direct. Virtual calls
// happen only at `BoxableTokenizer` and on `BoxTokenStream`.
//
// Thread-safety: a tokenizer and its stream are thread-compatible; copies
// are independent and may be used on different threads.
#pragma once

#include <concepts>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvane/tokenizer/token.h"

namespace orvane {

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token and makes it current; false when the stream is
  // exhausted (and on every later call).
  virtual bool advance() = 0;
  // The current token. token() and token_mut() return the same object.
  virtual const Token& token() const = 0;
  virtual Token& token_mut() = 0;

  // advance(), then the current token, or null when the stream is exhausted.
  const Token* next() { return advance() ? &token() : nullptr; }
  // Calls `sink(const Token&)` with every remaining token, in order.
  template <typename Sink>
  void process(Sink&& sink) {
    while (advance()) sink(token());
  }
};

// An owning handle to a stream of any kind, on the heap.
class BoxTokenStream final : public TokenStream {
 public:
  explicit BoxTokenStream(std::unique_ptr<TokenStream> inner) : inner_(std::move(inner)) {}

  bool advance() override { return inner_->advance(); }
  const Token& token() const override { return inner_->token(); }
  Token& token_mut() override { return inner_->token_mut(); }

 private:
  std::unique_ptr<TokenStream> inner_;
};

// A copyable type whose `token_stream(text)` returns a stream (by value)
// that borrows the text and the tokenizer.
template <typename T>
concept Tokenizer = requires(T& tokenizer, std::string_view text) {
  { tokenizer.token_stream(text) } -> std::derived_from<TokenStream>;
} && std::copyable<T>;

template <Tokenizer T>
using TokenStreamOf = decltype(std::declval<T&>().token_stream(std::string_view{}));

// A tokenizer or filter chain behind one virtual interface.
class BoxableTokenizer {
 public:
  virtual ~BoxableTokenizer() = default;
  // The tokenizer's token_stream(text), moved to the heap.
  virtual BoxTokenStream box_token_stream(std::string_view text) = 0;
  // A heap copy of the tokenizer, its token and buffers included.
  virtual std::unique_ptr<BoxableTokenizer> box_clone() const = 0;
};

template <Tokenizer T>
class BoxedTokenizer final : public BoxableTokenizer {
 public:
  explicit BoxedTokenizer(T tokenizer) : tokenizer_(std::move(tokenizer)) {}

  BoxTokenStream box_token_stream(std::string_view text) override {
    return BoxTokenStream(std::make_unique<TokenStreamOf<T>>(tokenizer_.token_stream(text)));
  }
  std::unique_ptr<BoxableTokenizer> box_clone() const override { return std::make_unique<BoxedTokenizer>(*this); }

 private:
  T tokenizer_;
};

}  // namespace orvane
