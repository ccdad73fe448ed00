// Replays the tokens of a pre-tokenized string exactly as stored: texts,
// offsets and positions unchanged, in list order.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <utility>

#include "base/program_fault.h"
#include "orvane/schema/pre_tokenized_string.h"
#include "orvane/tokenizer/token_stream.h"

namespace orvane {

class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(PreTokenizedString value) : value_(std::move(value)) {}

  bool advance() override {
    if (current_ < static_cast<std::int64_t>(value_.tokens.size())) ++current_;
    return current_ < static_cast<std::int64_t>(value_.tokens.size());
  }
  // REQUIRES: the last advance() returned true.
  const Token& token() const override { return value_.tokens[checked_index()]; }
  Token& token_mut() override { return value_.tokens[checked_index()]; }

 private:
  std::size_t checked_index() const {
    if (current_ < 0) {
      quarn::base::program_fault("TokenStream not initialized. You should call advance() at least once.");
    }
    if (current_ >= static_cast<std::int64_t>(value_.tokens.size())) {
      quarn::base::program_fault("TokenStream exhausted: advance() returned false");
    }
    return static_cast<std::size_t>(current_);
  }

  PreTokenizedString value_;
  std::int64_t current_ = -1;  // the index of the current token
};

}  // namespace orvane
