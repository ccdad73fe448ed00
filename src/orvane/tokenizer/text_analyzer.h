// A text analyzer: one tokenizer or filter chain behind BoxableTokenizer.
// Chains are built innermost first:
//
//   TextAnalyzer analyzer = TextAnalyzer::builder(SimpleTokenizer())
//                               .filter(RemoveLongFilter::limit(40))
//                               .filter(LowerCaser())
//                               .build();
//
// A token is cut by the tokenizer and then passes the filters in the order
// they were added. token_stream() writes into the analyzer's own token, so a
// stream needs the analyzer to itself; concurrent users work on copies
// (copying goes through box_clone()).
//
// Thread-safety: thread-compatible; copies are independent.
#pragma once

#include <concepts>
#include <memory>
#include <string_view>
#include <utility>

#include "orvane/tokenizer/token_stream.h"

namespace orvane {

template <Tokenizer T>
class TextAnalyzerBuilder;

class TextAnalyzer {
 public:
  // Any tokenizer or filter chain, moved to the heap.
  template <typename T>
    requires(!std::same_as<T, TextAnalyzer> && Tokenizer<T>)
  TextAnalyzer(T tokenizer) : tokenizer_(std::make_unique<BoxedTokenizer<T>>(std::move(tokenizer))) {}
  explicit TextAnalyzer(std::unique_ptr<BoxableTokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}

  TextAnalyzer(const TextAnalyzer& other) : tokenizer_(other.tokenizer_->box_clone()) {}
  TextAnalyzer& operator=(const TextAnalyzer& other) {
    if (this != &other) tokenizer_ = other.tokenizer_->box_clone();
    return *this;
  }
  TextAnalyzer(TextAnalyzer&&) noexcept = default;
  TextAnalyzer& operator=(TextAnalyzer&&) noexcept = default;

  template <Tokenizer T>
  static TextAnalyzerBuilder<T> builder(T tokenizer) {
    return TextAnalyzerBuilder<T>(std::move(tokenizer));
  }

  // REQUIRES: the previous stream of this analyzer is no longer used.
  BoxTokenStream token_stream(std::string_view text) { return tokenizer_->box_token_stream(text); }

 private:
  std::unique_ptr<BoxableTokenizer> tokenizer_;
};

template <Tokenizer T>
class TextAnalyzerBuilder {
 public:
  explicit TextAnalyzerBuilder(T tokenizer) : tokenizer_(std::move(tokenizer)) {}

  // Wraps the chain so far in `filter` (LowerCaser, RemoveLongFilter,
  // Stemmer, ...).
  template <typename Filter>
  auto filter(const Filter& filter) && {
    using Next = decltype(filter.transform(std::move(tokenizer_)));
    return TextAnalyzerBuilder<Next>(filter.transform(std::move(tokenizer_)));
  }
  // The chain itself, for callers that compose further.
  T into_tokenizer() && { return std::move(tokenizer_); }
  TextAnalyzer build() && { return TextAnalyzer(std::move(tokenizer_)); }

 private:
  T tokenizer_;
};

}  // namespace orvane
