// The token record: one piece of analysed text with its byte offsets, its
// position in the stream and its (filtered) text, and the token's JSON form.
//
// JSON form: {"offset_from":0,"offset_to":5,"position":0,"text":"hello",
// "position_length":1}, members in this order without white space. Reading
// also accepts the five values as an array in member order; every member is
// required, a repeated one is an error, unknown members are skipped.
//
// Thread-safety: a value type.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"

namespace orvane {

struct Token {
  // The position before the first token: tokenizers add 1 with wrap-around
  // before each token, so the first one has position 0.
  static constexpr std::uint64_t kNoPosition = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t offset_from = 0;  // byte offset of the token's first byte
  std::uint64_t offset_to = 0;    // byte offset one past its last byte
  std::uint64_t position = kNoPosition;
  std::string text;
  std::uint64_t position_length = 1;

  // Back to the default values, keeping the text's storage.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = kNoPosition;
    text.clear();
    position_length = 1;
  }

  friend bool operator==(const Token&, const Token&) = default;
};

void write_token(quarn::json::Writer<quarn::json::StringSink>& writer, const Token& token);
std::string token_to_json(const Token& token);

// Reads one token at the reader's position; failures carry the JSON
// reader's texts ("missing field `text`", "invalid type: ..., expected
// struct Token", ...).
quarn::json::Result<Token> read_token(quarn::json::Reader& reader);
quarn::json::Result<Token> token_from_json(std::string_view text);

}  // namespace orvane
