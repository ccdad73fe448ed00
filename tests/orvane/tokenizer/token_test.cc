// The token's JSON form.
#include "orvane/tokenizer/token.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

Token make_token(std::uint64_t from, std::uint64_t to, std::uint64_t position, std::string text,
                 std::uint64_t position_length) {
  Token token;
  token.offset_from = from;
  token.offset_to = to;
  token.position = position;
  token.text = std::move(text);
  token.position_length = position_length;
  return token;
}

TEST(TokenJson, WritesMembersInOrderAndReadsBack) {
  const Token token = make_token(7, 13, 1, "w\xC3\xB6rld \"q\"", 2);
  const std::string json = token_to_json(token);
  EXPECT_EQ(json,
            R"({"offset_from":7,"offset_to":13,"position":1,"text":"w)"
            "\xC3\xB6"
            R"(rld \"q\"","position_length":2})");
  auto back = token_from_json(json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, token);

  // The default token keeps its all-ones position through JSON.
  auto fresh = token_from_json(token_to_json(Token()));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, Token());
}

TEST(TokenJson, ReadingTable) {
  const Token expected = make_token(1, 2, 3, "t", 4);
  struct Case {
    const char* json;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {R"({"text":"t","position_length":4,"position":3,"offset_to":2,"offset_from":1})", true, ""},
      {R"({"offset_from":1,"x":[{"y":null}],"offset_to":2,"position":3,"text":"t","position_length":4})", true, ""},
      {R"([1, 2, 3, "t", 4])", true, ""},
      {R"({"offset_from":1,"offset_to":2,"position":3,"text":"t"})", false, "missing field `position_length`"},
      {R"({"offset_from":1,"offset_from":1})", false, "duplicate field `offset_from`"},
      {R"([1, 2, 3, "t"])", false, "invalid length 4, expected struct Token with 5 elements"},
      {R"("token")", false, "invalid type: string \"token\", expected struct Token"},
      {R"(null)", false, "invalid type: null, expected struct Token"},
      {R"({"offset_from":-1,"offset_to":2,"position":3,"text":"t","position_length":4})", false,
       "invalid value: integer `-1`, expected u64"},
      {R"({"offset_from":1,"offset_to":2,"position":3,"text":7,"position_length":4})", false,
       "invalid type: integer `7`, expected a string"},
      {R"({"offset_from":1)", false, "EOF while parsing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto token = token_from_json(c.json);
    if (c.ok) {
      ASSERT_TRUE(token) << token.error().to_string();
      EXPECT_EQ(*token, expected);
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace orvane
