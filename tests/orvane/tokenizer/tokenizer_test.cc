// The simple, whitespace, raw and facet tokenizers and the common stream
// operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/tokenizer/facet_tokenizer.h"
#include "orvane/tokenizer/raw_tokenizer.h"
#include "orvane/tokenizer/simple_tokenizer.h"
#include "orvane/tokenizer/whitespace_tokenizer.h"
#include "tokenizer/token_helpers.h"

namespace orvane {
namespace {

using testing::collect;
using testing::Seen;
using testing::texts;

struct Case {
  std::string name;
  std::string text;
  std::vector<Seen> tokens;
};

template <typename T, std::size_t N>
void expect_tokens(T& tokenizer, const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = tokenizer.token_stream(c.text);
    EXPECT_EQ(collect(stream), c.tokens);
  }
}

TEST(SimpleTokenizer, Table) {
  const std::string acute = "e\xCC\x81x";  // e, U+0301 COMBINING ACUTE ACCENT, x
  const Case cases[] = {
      {"words and digits", "Hello, w\xC3\xB6rld_42!",
       {{"Hello", 0, 5, 0}, {"w\xC3\xB6rld", 7, 13, 1}, {"42", 14, 16, 2}}},
      {"punctuation only", "!?,.;:'-_ \t", {}},
      {"empty", "", {}},
      {"combining mark separates", acute, {{"e", 0, 1, 0}, {"x", 3, 4, 1}}},
      {"first non-ASCII alphabetic and numeric", "\xC2\xAA+\xC2\xB2", {{"\xC2\xAA", 0, 2, 0}, {"\xC2\xB2", 3, 5, 1}}},
      {"letter number and CJK", "\xE2\x85\xA0 \xE4\xB8\xAD\xE6\x96\x87", {{"\xE2\x85\xA0", 0, 3, 0}, {"\xE4\xB8\xAD\xE6\x96\x87", 4, 10, 1}}},
      {"apostrophe and hyphen", "don't re-use", {{"don", 0, 3, 0}, {"t", 4, 5, 1}, {"re", 6, 8, 2}, {"use", 9, 12, 3}}},
      {"token at the end", "ab cd", {{"ab", 0, 2, 0}, {"cd", 3, 5, 1}}},
      {"supplementary letter", "\xF0\x90\x90\x80z", {{"\xF0\x90\x90\x80z", 0, 5, 0}}},  // U+10400 DESERET
      // Invalid bytes are single non-alphanumeric characters, never read past.
      {"invalid bytes", "a\xFF" "b\xC3", {{"a", 0, 1, 0}, {"b", 2, 3, 1}}},
      {"truncated sequence", "ab\xE4\xB8", {{"ab", 0, 2, 0}}},
      {"surrogate encoding", "x\xED\xA0\x80y", {{"x", 0, 1, 0}, {"y", 4, 5, 1}}},
  };
  SimpleTokenizer tokenizer;
  expect_tokens(tokenizer, cases);
}

TEST(WhitespaceTokenizer, Table) {
  const Case cases[] = {
      {"vertical tab is a token character", "a\vb c", {{"a\vb", 0, 3, 0}, {"c", 4, 5, 1}}},
      {"only the five separators", " \t\n\f\r", {}},
      {"punctuation kept", "  Hello, world!\r\n", {{"Hello,", 2, 8, 0}, {"world!", 9, 15, 1}}},
      {"Unicode spaces are token characters", "a\xC2\xA0" "b\xC2\x85" "c", {{"a\xC2\xA0" "b\xC2\x85" "c", 0, 7, 0}}},
      {"invalid bytes are token characters", "\xFF\xFE x", {{"\xFF\xFE", 0, 2, 0}, {"x", 3, 4, 1}}},
      {"empty", "", {}},
  };
  WhitespaceTokenizer tokenizer;
  expect_tokens(tokenizer, cases);
}

TEST(RawTokenizer, ExactlyOneToken) {
  const Case cases[] = {
      {"mixed case with spaces", "  Mixed Case  ", {{"  Mixed Case  ", 0, 14, 0}}},
      {"empty text", "", {{"", 0, 0, 0}}},
  };
  RawTokenizer tokenizer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = tokenizer.token_stream(c.text);
    EXPECT_EQ(collect(stream), c.tokens);
    EXPECT_FALSE(stream.advance());
    EXPECT_EQ(stream.token().position_length, 1u);
  }
}

TEST(TokenStream, FreshTokenAndFirstPosition) {
  const Token token;
  EXPECT_EQ(token.position, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(token.position_length, 1u);
  EXPECT_EQ(token.offset_from, 0u);
  EXPECT_EQ(token.offset_to, 0u);
  EXPECT_TRUE(token.text.empty());

  SimpleTokenizer tokenizer;
  auto stream = tokenizer.token_stream("x");
  EXPECT_EQ(stream.token().position, Token::kNoPosition);  // as token_stream prepared it
  ASSERT_TRUE(stream.advance());
  EXPECT_EQ(stream.token().position, 0u);
  EXPECT_EQ(&stream.token(), &stream.token_mut());
}

TEST(TokenStream, ExhaustedStreamsStayExhausted) {
  SimpleTokenizer simple;
  auto stream = simple.token_stream("one");
  ASSERT_NE(stream.next(), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stream.next(), nullptr);
  // Every failed advance still clears the text and moves the position on.
  EXPECT_EQ(stream.token().text, "");
  EXPECT_EQ(stream.token().position, 3u);
  int calls = 0;
  stream.process([&](const Token&) { ++calls; });
  EXPECT_EQ(calls, 0);

  WhitespaceTokenizer whitespace;
  auto ws = whitespace.token_stream("a b");
  EXPECT_EQ(texts(ws), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(ws.advance());
  EXPECT_FALSE(ws.advance());
}

TEST(TokenStream, TokenizerReusesItsTokenAcrossTexts) {
  SimpleTokenizer tokenizer;
  {
    auto stream = tokenizer.token_stream("first text here");
    EXPECT_EQ(texts(stream).size(), 3u);
  }
  auto stream = tokenizer.token_stream("again");
  EXPECT_EQ(collect(stream), (std::vector<Seen>{{"again", 0, 5, 0}}));
}

TEST(FacetTokenizer, Table) {
  using namespace std::string_literals;
  const struct {
    std::string name;
    std::string encoded;
    std::vector<std::string> tokens;
  } cases[] = {
      {"root", "", {""}},
      {"one step", "a", {"", "a"}},
      {"three steps", "a\0b\0c"s, {"", "a", "a\0b"s, "a\0b\0c"s}},
      {"empty first step", "\0b"s, {"", "\0b"s}},
      {"empty last step", "a\0"s, {"", "a", "a\0"s}},
      {"two empty steps", "\0"s, {"", "\0"s}},
  };
  FacetTokenizer tokenizer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = tokenizer.token_stream(c.encoded);
    std::vector<std::string> seen;
    stream.process([&](const Token& t) {
      seen.push_back(t.text);
      EXPECT_EQ(t.position, 0u);
      EXPECT_EQ(t.position_length, 1u);
      EXPECT_EQ(t.offset_from, 0u);
      EXPECT_EQ(t.offset_to, 0u);
    });
    EXPECT_EQ(seen, c.tokens);
    EXPECT_FALSE(stream.advance());
  }
}

}  // namespace
}  // namespace orvane
