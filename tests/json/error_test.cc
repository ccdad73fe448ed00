// Shown errors: line, column, excerpt and marker; found parts and templates.
#include "json/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::json {
namespace {

struct ExcerptCase {
  std::string input;
  std::size_t offset;
  std::uint32_t line;
  std::uint32_t column;
  std::string excerpt;
  std::string marker;
};

TEST(Error, LineColumnExcerptAndMarker) {
  const std::string e = "\xC3\xA9";      // é, two bytes
  const std::string euro = "\xE2\x82\xAC";  // €, three bytes
  const ExcerptCase cases[] = {
      // At the start and at the end of the input.
      {"abc", 0, 1, 1, "abc", "^.."},
      {"abc", 2, 1, 3, "abc", "..^"},
      {"", 0, 1, 1, "", "^"},
      {"0123456789abcdefghij", 10, 1, 11, "23456789abcdefgh", "........^......."},
      {R"({"request_type":"read"})", 22, 1, 23, R"(":"read"})", "........^"},
      // Lines and byte columns.
      {"a\nbc\n  x", 7, 3, 3, "a\nbc\n  x", ".......^"},
      {"a\n" + e + "x", 4, 2, 3, "a\n" + e + "x", "....^"},
      // The start moves back over continuation bytes so as not to cut é.
      {"a" + e + "bbbbbbbbbbbb", 10, 1, 11, e + "bbbbbbbbbbbb", ".........^...."},
      // A run of é: the start moves back one byte; the end stops after the
      // lead byte of an é, which then shows as U+FFFD.
      {e + e + e + e + e + e + e + e + e, 9, 1, 10, e + e + e + e + e + e + e + e + "\xEF\xBF\xBD",
       ".........^......."},
      // The end moves forward while the byte before it is a continuation byte.
      {std::string(16, 'b') + euro + "cc", 10, 1, 11, std::string(14, 'b') + euro + "c", "........^........."},
      {std::string(16, 'b') + euro + "cc", 9, 1, 10, std::string(15, 'b') + "\xEF\xBF\xBD", "........^......."},
      // Invalid UTF-8 in the excerpt shows as U+FFFD; the marker counts bytes.
      {"ab\xFF" "cd", 2, 1, 3, "ab\xEF\xBF\xBD" "cd", "..^.."},
      {"ab\xE2\x82" "cd", 2, 1, 3, "ab\xEF\xBF\xBD" "cd", "..^..."},
  };
  for (const ExcerptCase& c : cases) {
    SCOPED_TRACE(c.input);
    Error error("m", c.input, c.offset);
    EXPECT_EQ(error.line(), c.line);
    EXPECT_EQ(error.column(), c.column);
    EXPECT_EQ(error.excerpt(), c.excerpt);
    EXPECT_EQ(error.marker(), c.marker);
    EXPECT_EQ(error.to_string(), "m at line " + std::to_string(c.line) + " column " + std::to_string(c.column) +
                                     "\n\n\t" + c.excerpt + "\n\t" + c.marker + "\n");
  }
}

TEST(Error, WithoutPositionShowsTheMessageAlone) {
  Error error("invalid type: unit variant, expected newtype variant");
  EXPECT_FALSE(error.has_position());
  EXPECT_EQ(error.line(), 0u);
  EXPECT_EQ(error.to_string(), "invalid type: unit variant, expected newtype variant");
}

TEST(Error, FoundParts) {
  EXPECT_EQ(found_bool(true), "boolean `true`");
  EXPECT_EQ(found_unsigned(18446744073709551615ULL), "integer `18446744073709551615`");
  EXPECT_EQ(found_signed(-5), "integer `-5`");
  const std::pair<double, const char*> floats[] = {
      {1.0, "floating point `1.0`"},
      {100.0, "floating point `100.0`"},
      {1e20, "floating point `100000000000000000000.0`"},
      {1e-7, "floating point `0.0000001`"},
      {-0.0, "floating point `-0.0`"},
      {0.1, "floating point `0.1`"},
      {-1.5, "floating point `-1.5`"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(found_float(value), text);
  // Quote, backslash, tab, CR, LF and NUL get short escapes; other control
  // and unprintable characters \u{hex}; everything else stays as it is.
  EXPECT_EQ(found_string(std::string("a\"b\\\t\r\n\0\x01\x7F/", 11) + "\xC3\xA9\xE2\x80\x8B\xC2\xA0 \xF0\x9F\x98\x80"),
            "string \"a\\\"b\\\\\\t\\r\\n\\0\\u{1}\\u{7f}/\xC3\xA9\\u{200b}\\u{a0} \xF0\x9F\x98\x80\"");
  EXPECT_EQ(found_string("\xEE\x80\x80\xE2\x80\xA8\xCD\xB8"), "string \"\\u{e000}\\u{2028}\\u{378}\"");
}

TEST(Error, Templates) {
  EXPECT_EQ(invalid_type("map", "a sequence"), "invalid type: map, expected a sequence");
  EXPECT_EQ(invalid_value("integer `256`", "u8"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(missing_field("query"), "missing field `query`");
  EXPECT_EQ(duplicate_field("query"), "duplicate field `query`");
  EXPECT_EQ(invalid_length(1, length_text("struct SubTraversal", 1)),
            "invalid length 1, expected struct SubTraversal with 1 element");
  EXPECT_EQ(length_text("struct QueryRequest", 5), "struct QueryRequest with 5 elements");
  const std::vector<std::string_view> none, one{"a"}, two{"read", "write"}, three{"a", "b", "c"};
  EXPECT_EQ(unknown_variant("x", none), "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("reed", two), "unknown variant `reed`, expected `read` or `write`");
  EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(input_too_large_message(4294967296ULL),
            "Only support JSON less than 4 GB, the input JSON is too large here, len is 4294967296");
}

}  // namespace
}  // namespace quarn::json
