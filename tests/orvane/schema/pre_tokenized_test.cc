// Pre-tokenized strings: JSON and binary forms, and the replay stream.
#include "orvane/schema/pre_tokenized_string.h"

#include <gtest/gtest.h>

#include "base/program_fault.h"
#include "orvane/tokenizer/pre_tokenized_stream.h"

namespace orvane {
namespace {

Token make_token(std::string text, std::uint64_t position, std::uint64_t from = 0, std::uint64_t to = 0) {
  Token token;
  token.text = std::move(text);
  token.position = position;
  token.offset_from = from;
  token.offset_to = to;
  return token;
}

PreTokenizedString sample() {
  return PreTokenizedString{"The Quick fox",
                            {make_token("QUICK", 5, 4, 9), make_token("The", 3, 0, 3), make_token("fox", 9, 10, 13)}};
}

TEST(PreTokenizedString, BinaryFormOfTextWithoutTokens) {
  const PreTokenizedString value{"a", {}};
  const std::string json = R"({"text":"a","tokens":[]})";
  ASSERT_EQ(json.size(), 24u);
  std::vector<std::uint8_t> expected{0x98};
  expected.insert(expected.end(), json.begin(), json.end());
  EXPECT_EQ(serialize_to_vec(value), expected);

  OwnedBytes bytes(expected);
  auto back = deserialize<PreTokenizedString>(bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, value);
  EXPECT_EQ(bytes.len(), 0u);
}

TEST(PreTokenizedString, RoundTripsInBothForms) {
  for (const PreTokenizedString& value : {sample(), PreTokenizedString{}, PreTokenizedString{"", {Token()}}}) {
    const std::string json = pre_tokenized_string_to_json(value).value();
    auto from_json = pre_tokenized_string_from_json(json);
    ASSERT_TRUE(from_json) << from_json.error().to_string();
    EXPECT_EQ(*from_json, value);

    OwnedBytes bytes(serialize_to_vec(value));
    auto from_binary = deserialize<PreTokenizedString>(bytes);
    ASSERT_TRUE(from_binary) << from_binary.error().to_string();
    EXPECT_EQ(*from_binary, value);
  }
}

TEST(PreTokenizedString, JsonReadingTable) {
  struct Case {
    const char* json;
    const char* message;  // "" when the value reads
  };
  const Case cases[] = {
      {R"({"tokens":[],"text":"a"})", ""},
      {R"({"text":"a","extra":{"tokens":1},"tokens":[]})", ""},
      {R"(["a", []])", ""},
      {R"({"text":"a"})", "missing field `tokens`"},
      {R"({"tokens":[]})", "missing field `text`"},
      {R"({"text":"a","text":"b","tokens":[]})", "duplicate field `text`"},
      {R"(["a"])", "invalid length 1, expected struct PreTokenizedString with 2 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct PreTokenizedString"},
      {R"({"text":"a","tokens":{}})", "invalid type: map, expected a sequence"},
      {R"({"text":"a","tokens":[{"text":"x"}]})", "missing field `offset_from`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = pre_tokenized_string_from_json(c.json);
    if (*c.message == 0) {
      ASSERT_TRUE(value) << value.error().to_string();
      EXPECT_EQ(*value, (PreTokenizedString{"a", {}}));
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().message(), c.message);
    }
  }
}

TEST(PreTokenizedString, BinaryDecodingErrors) {
  auto text_string = [](std::string text) {
    VecWriter out;
    EXPECT_TRUE(serialize(text, out));
    return out.take();
  };
  std::vector<std::uint8_t> truncated = serialize_to_vec(sample());
  truncated.resize(truncated.size() - 1);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"wrong shape", text_string(R"({"text":1,"tokens":[]})"), IoErrorKind::Other, std::string(kPreTokenizedParseFailed)},
      {"not JSON", text_string("tokens"), IoErrorKind::Other, std::string(kPreTokenizedParseFailed)},
      {"trailing text", text_string(R"({"text":"a","tokens":[]} x)"), IoErrorKind::Other,
       std::string(kPreTokenizedParseFailed)},
      {"cut short", truncated, IoErrorKind::Other, std::string(kPreTokenizedParseFailed)},
      // The text string's own errors pass through unchanged.
      {"empty input", {}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"unfinished length", {0x01}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"invalid UTF-8", {0x81, 0xFF}, IoErrorKind::InvalidData, "stream did not contain valid UTF-8"},
      // A huge length reserves nothing: the text is what the input holds.
      {"huge length", {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, '{'}, IoErrorKind::Other,
       std::string(kPreTokenizedParseFailed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBytes bytes(c.bytes);
    auto value = deserialize<PreTokenizedString>(bytes);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind(), c.kind);
    EXPECT_EQ(value.error().message(), c.message);
    EXPECT_EQ(bytes.len(), c.bytes.size());  // nothing consumed on failure
  }
}

TEST(PreTokenizedString, TextsThatJsonCannotHoldAreNotWritten) {
  // Such a value would be written but could never be read back.
  for (const PreTokenizedString& value :
       {PreTokenizedString{"bad \xFF", {}}, PreTokenizedString{"ok", {make_token("\xC3", 0)}}}) {
    VecWriter out;
    auto written = serialize(value, out);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(written.error().message(), kPreTokenizedDumpFailed);
    EXPECT_TRUE(out.bytes().empty());
  }
}

TEST(PreTokenizedStream, ReplaysTokensUnchanged) {
  PreTokenizedStream stream(sample());
  std::vector<Token> seen;
  stream.process([&](const Token& token) { seen.push_back(token); });
  EXPECT_EQ(seen, sample().tokens);  // positions 5, 3, 9 in that order, upper case kept
  EXPECT_FALSE(stream.advance());
  EXPECT_EQ(stream.next(), nullptr);

  PreTokenizedStream empty(PreTokenizedString{"text", {}});
  EXPECT_FALSE(empty.advance());
  EXPECT_FALSE(empty.advance());
}

TEST(PreTokenizedStream, TokenBeforeAdvanceIsAProgramFault) {
  PreTokenizedStream stream(sample());
  try {
    (void)stream.token();
    FAIL() << "expected a program fault";
  } catch (const quarn::base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "TokenStream not initialized. You should call advance() at least once.");
  }
  EXPECT_THROW((void)stream.token_mut(), quarn::base::ProgramFault);
  ASSERT_TRUE(stream.advance());
  stream.token_mut().text = "changed";
  EXPECT_EQ(stream.token().text, "changed");
}

}  // namespace
}  // namespace orvane
