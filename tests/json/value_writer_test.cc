// The value tree and the writers.
#include "json/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/writer.h"

namespace quarn::json {
namespace {

TEST(Value, ReadsEveryKind) {
  auto v = parse_value(R"( {"b":[1,-2,2.5,-0,true,null,"s"],"a":{"x":{}},"b2":18446744073709551615} )");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  ASSERT_NE(v->if_object(), nullptr);
  const Value* b = v->find("b");
  ASSERT_NE(b, nullptr);
  const Value::Array& array = *b->if_array();
  ASSERT_EQ(array.size(), 7u);
  EXPECT_EQ(*array[0].if_number(), Number::from_unsigned(1));
  EXPECT_EQ(*array[1].if_number(), Number::from_signed(-2));
  EXPECT_EQ(*array[2].if_number(), Number::from_float(2.5));
  EXPECT_EQ(array[3].if_number()->kind, Number::Kind::Float);  // -0 is the float +0.0
  EXPECT_FALSE(std::signbit(array[3].if_number()->f));
  EXPECT_EQ(*array[4].if_bool(), true);
  EXPECT_TRUE(array[5].is_null());
  EXPECT_EQ(*array[6].if_string(), "s");
  EXPECT_EQ(v->find("b2")->if_number()->u, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(Value, RepeatedNamesKeepTheLastValueAndNamesSortByBytes) {
  auto v = parse_value(R"({"b":1,"\u00e9":0,"a":2,"B":4,"b":3})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_compact_string(*v), "{\"B\":4,\"a\":2,\"b\":3,\"\xC3\xA9\":0}");
}

TEST(Value, CompactAndPrettyForms) {
  auto v = parse_value(R"({"b":[1,2,{}],"a":{"x":null,"y":[]},"c":"s\n","d":1e16,"e":-0.0})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_compact_string(*v), R"({"a":{"x":null,"y":[]},"b":[1,2,{}],"c":"s\n","d":1e+16,"e":-0.0})");
  EXPECT_EQ(to_pretty_string(*v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": null,\n"
            "    \"y\": []\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": \"s\\n\",\n"
            "  \"d\": 1e+16,\n"
            "  \"e\": -0.0\n"
            "}");
  EXPECT_EQ(to_pretty_string(Value(Value::Array{})), "[]");
  EXPECT_EQ(to_pretty_string(Value("x")), "\"x\"");
  // Both forms read back to the same value.
  EXPECT_EQ(*parse_value(to_pretty_string(*v)), *v);
  EXPECT_EQ(*parse_value(to_compact_string(*v)), *v);
}

TEST(Writer, StringEscapes) {
  std::string out;
  StringSink sink(out);
  write_string(sink, std::string("\t\"\xC3\xA9\x01\\/\x7F\b\f\n\r\x1F\0", 14));
  EXPECT_EQ(out, "\"\\t\\\"\xC3\xA9\\u0001\\\\/\x7F\\b\\f\\n\\r\\u001f\\u0000\"");
}

TEST(Writer, Integers) {
  std::string out;
  StringSink sink(out);
  Writer writer(sink);
  writer.begin_array();
  writer.integer_value(std::numeric_limits<std::int64_t>::min());
  writer.integer_value(std::int64_t{0});
  writer.integer_value(std::numeric_limits<std::uint64_t>::max());
  writer.integer_value(std::uint8_t{255});
  writer.end_array();
  EXPECT_EQ(out, "[-9223372036854775808,0,18446744073709551615,255]");
}

// A sink that folds bytes into FNV-1a 64 and keeps nothing, and counts the
// writes: escaped strings go out in runs, not byte by byte.
struct FnvSink {
  std::uint64_t state = 0xcbf29ce484222325ULL;
  int writes = 0;
  void write(std::string_view bytes) {
    ++writes;
    for (unsigned char c : bytes) {
      state ^= c;
      state *= 0x100000001b3ULL;
    }
  }
};

std::uint64_t fnv(std::string_view text) {
  FnvSink sink;
  sink.write(text);
  return sink.state;
}

TEST(Writer, StreamsIntoAHashingSink) {
  FnvSink sink;
  Writer writer(sink);
  writer.begin_array();
  writer.string_value("node_equality_range_property:v1");
  writer.begin_array();
  writer.string_value("Person");
  writer.string_value("age");
  writer.end_array();
  writer.end_array();
  // The 52 bytes ["node_equality_range_property:v1",["Person","age"]].
  EXPECT_EQ(sink.state, fnv(R"(["node_equality_range_property:v1",["Person","age"]])"));
  EXPECT_EQ(sink.state, 0x435c6a7fd5420c5fULL);

  FnvSink escaped;
  Writer w2(escaped);
  w2.begin_array();
  w2.string_value("node_equality_range_property:v1");
  w2.begin_array();
  w2.string_value("a\"b");
  w2.string_value("c\\d\n");
  w2.end_array();
  w2.end_array();
  EXPECT_EQ(escaped.state, 0x3afa0e3312188605ULL);

  FnvSink runs;
  write_string(runs, "a long run of plain text");
  EXPECT_EQ(runs.writes, 3);  // quote, run, quote
}

TEST(Writer, DeepDocuments) {
  // Deeper than the writer's inline levels.
  std::string out;
  StringSink sink(out);
  Writer writer(sink, Style::Compact);
  for (int i = 0; i < 100; ++i) {
    writer.begin_object();
    writer.key("k");
  }
  writer.begin_array();
  writer.end_array();
  for (int i = 0; i < 100; ++i) writer.end_object();
  std::string want;
  for (int i = 0; i < 100; ++i) want += "{\"k\":";
  want += "[]" + std::string(100, '}');
  EXPECT_EQ(out, want);
  const std::string nested = std::string(200, '[') + std::string(200, ']');
  std::string pretty;
  for (int d = 0; d < 199; ++d) pretty += "[\n" + std::string(2 * (d + 1), ' ');
  pretty += "[]";
  for (int d = 198; d >= 0; --d) pretty += "\n" + std::string(2 * d, ' ') + "]";
  EXPECT_EQ(to_pretty_string(*parse_value(nested)), pretty);
}

TEST(Writer, MisuseIsAProgramFault) {
  std::string out;
  StringSink sink(out);
  Writer writer(sink);
  writer.begin_object();
  EXPECT_THROW(writer.integer_value(1), base::ProgramFault);
  EXPECT_THROW(writer.end_array(), base::ProgramFault);
}

}  // namespace
}  // namespace quarn::json
