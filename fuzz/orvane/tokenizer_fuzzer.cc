// Arbitrary bytes through every built-in analyzer and the facet tokenizer,
// and through the decoders of tokens, pre-tokenized strings (JSON and
// binary forms) and facets. Tokens lie within the text and in order; a
// decoded value writes and reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/schema/facet.h"
#include "orvane/schema/pre_tokenized_string.h"
#include "orvane/tokenizer/facet_tokenizer.h"
#include "orvane/tokenizer/pre_tokenized_stream.h"
#include "orvane/tokenizer/tokenizer_manager.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

const orvane::TokenizerManager& manager() {
  static const orvane::TokenizerManager instance = orvane::TokenizerManager::default_manager();
  return instance;
}

void analyze(std::string_view text) {
  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) {
    orvane::TextAnalyzer analyzer = *manager().get(name);
    auto stream = analyzer.token_stream(text);
    std::uint64_t last_end = 0;
    stream.process([&](const orvane::Token& token) {
      require(token.offset_from <= token.offset_to && token.offset_to <= text.size());
      require(token.offset_from >= last_end);
      last_end = token.offset_to;
    });
  }
  orvane::FacetTokenizer facets;
  auto stream = facets.token_stream(text);
  std::size_t previous = 0;
  bool first = true;
  stream.process([&](const orvane::Token& token) {
    require(first ? token.text.empty() : token.text.size() > previous);
    require(text.substr(0, token.text.size()) == token.text);
    previous = token.text.size();
    first = false;
  });
  (void)orvane::Facet::from_encoded(std::string(text)).to_string();
}

void decode(std::string_view text, orvane::ByteView bytes) {
  if (auto token = orvane::token_from_json(text)) {
    require(orvane::token_from_json(orvane::token_to_json(*token)).value() == *token);
  }
  if (auto value = orvane::pre_tokenized_string_from_json(text)) {
    const std::string json = orvane::pre_tokenized_string_to_json(*value).value();
    require(orvane::pre_tokenized_string_from_json(json).value() == *value);
    orvane::PreTokenizedStream stream(*value);
    std::size_t count = 0;
    stream.process([&](const orvane::Token& token) { require(token == value->tokens[count++]); });
    require(count == value->tokens.size());
  }
  orvane::ByteReader reader(bytes);
  if (auto value = orvane::deserialize<orvane::PreTokenizedString>(reader)) {
    const auto written = orvane::serialize_to_vec(*value);
    orvane::ByteReader again(written);
    require(orvane::deserialize<orvane::PreTokenizedString>(again).value() == *value);
  }
  orvane::ByteReader facet_reader(bytes);
  if (auto facet = orvane::deserialize<orvane::Facet>(facet_reader)) {
    const auto written = orvane::serialize_to_vec(*facet);
    orvane::ByteReader again(written);
    require(orvane::deserialize<orvane::Facet>(again).value() == *facet);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  analyze(text);
  decode(text, orvane::ByteView(data, size));
  return 0;
}
