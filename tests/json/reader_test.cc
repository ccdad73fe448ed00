// Syntax, positions and messages of the reader, driven through the generic
// value reader, the typed scalar readers and a small request-like model.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "json/read.h"
#include "json/value.h"
#include "toy_model.h"

namespace quarn::json {
namespace {

using testing::read_request;
using testing::read_toy;

using ReadFn = std::function<Result<std::string>(Reader&)>;

template <typename T>
std::string render(const T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    return fmt::format("{}", value);
  } else {
    return fmt::format("{}", value);
  }
}

// Wraps a typed reader into one that renders what it read.
template <typename F>
ReadFn renders(F fn) {
  return [fn](Reader& r) -> Result<std::string> {
    auto value = fn(r);
    if (!value) return std::unexpected(std::move(value).error());
    return render(*value);
  };
}

const ReadFn kValue = [](Reader& r) -> Result<std::string> {
  auto v = read_value(r);
  if (!v) return std::unexpected(std::move(v).error());
  return to_compact_string(*v);
};
const ReadFn kRequest = [](Reader& r) -> Result<std::string> {
  auto v = read_request(r);
  if (!v) return std::unexpected(std::move(v).error());
  return v->render();
};
const ReadFn kToy = read_toy;
const ReadFn kI64 = renders([](Reader& r) { return read_i64(r); });
const ReadFn kU64 = renders([](Reader& r) { return read_u64(r); });
const ReadFn kU8 = renders([](Reader& r) -> Result<int> {
  auto v = read_u8(r);
  if (!v) return std::unexpected(std::move(v).error());
  return int{*v};
});
const ReadFn kF64 = renders([](Reader& r) { return read_f64(r); });
const ReadFn kF32 = renders([](Reader& r) { return read_f32(r); });
const ReadFn kString = renders([](Reader& r) { return read_string(r); });
const ReadFn kBool = renders([](Reader& r) { return read_bool(r); });
const ReadFn kOptionalI64 = [](Reader& r) -> Result<std::string> {
  auto v = read_optional(r, [](Reader& rr) { return read_i64(rr); });
  if (!v) return std::unexpected(std::move(v).error());
  return *v ? std::to_string(**v) : std::string("none");
};
const ReadFn kListI64 = [](Reader& r) -> Result<std::string> {
  std::vector<std::int64_t> v;
  if (auto res = read_into(r, v); !res) return std::unexpected(std::move(res).error());
  return fmt::format("{}", fmt::join(v, ","));
};
const ReadFn kMapI64 = [](Reader& r) -> Result<std::string> {
  std::map<std::string, std::int64_t> v;
  if (auto res = read_into(r, v); !res) return std::unexpected(std::move(res).error());
  std::string out;
  for (const auto& [k, x] : v) out += fmt::format("{}={};", k, x);
  return out;
};

// The expected error position is marked in the input by "‸", which is
// removed before reading: the error points at the byte that follows it.
// Without a marker the expected position is the last byte (0 when empty).
constexpr std::string_view kMark = "\xE2\x80\xB8";

struct Case {
  std::string input;  // with the position marker for errors
  ReadFn read;
  std::string want;   // "ok: <rendered>" or the error message
};

void check(const Case& c) {
  std::string input = c.input;
  std::size_t want_offset = input.empty() ? 0 : input.size() - 1;
  if (auto at = input.find(kMark); at != std::string::npos) {
    input.erase(at, kMark.size());
    want_offset = at;
  }
  SCOPED_TRACE("input: " + input);
  auto result = read_document(input, c.read);
  if (c.want.starts_with("ok: ")) {
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(*result, c.want.substr(4));
    return;
  }
  ASSERT_FALSE(result.has_value()) << "read " << *result;
  EXPECT_EQ(result.error().message(), c.want);
  EXPECT_TRUE(result.error().has_position());
  EXPECT_EQ(result.error().offset(), want_offset) << result.error().to_string();
}

TEST(Reader, DocumentLevel) {
  const Case cases[] = {
      {"", kValue, "EOF while parsing"},
      {"   ", kValue, "EOF while parsing"},
      {"\xE2\x80\xB8\xEF\xBB\xBF{}", kValue, "Invalid JSON value"},  // a byte-order mark is no whitespace
      {"{}\n  ", kValue, "ok: {}"},
      {"{} \xE2\x80\xB8x", kValue, "JSON has non-whitespace trailing characters after the value"},
      {"[1] \xE2\x80\xB8[2]", kValue, "JSON has non-whitespace trailing characters after the value"},
      {"\xE2\x80\xB8\x01", kValue, "Invalid JSON value"},
      {"\xE2\x80\xB8+1", kValue, "Invalid JSON value"},
      {"\xE2\x80\xB8.5", kValue, "Invalid JSON value"},
      {"\xE2\x80\xB8]", kValue, "Invalid JSON value"},
      // Invalid UTF-8 wins over every other fault, wherever it lies.
      {"{\"a\":\"\xE2\x80\xB8\xFF\"}", kValue, "Invalid UTF-8 characters in json"},
      {"{,\"a\":\"x\xE2\x80\xB8\xC3\"}", kValue, "Invalid UTF-8 characters in json"},
      {"[\"\xE2\x80\xB8\xED\xA0\x80\"]", kValue, "Invalid UTF-8 characters in json"},  // a surrogate
      {"[\"\xE2\x80\xB8\xC0\xAF\"]", kValue, "Invalid UTF-8 characters in json"},      // overlong
      {"[\"\xE2\x80\xB8\xF4\x90\x80\x80\"]", kValue, "Invalid UTF-8 characters in json"},  // past U+10FFFF
      {"{\"request_type\":\"read\",\"query\":[],\"x\":\"\xE2\x80\xB8\xE2\x82\"}", kRequest,
       "Invalid UTF-8 characters in json"},
      {"{\"request_type\":\"read\",\"query\":[],\"x\":\"\xE2\x82\xAC\"}", kRequest,
       "ok: read [] limit=none tags=d:0;"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Reader, LiteralsAndStrings) {
  const Case cases[] = {
      {"true", kValue, "ok: true"},
      {"tru", kValue, "EOF while parsing"},
      {"tru\xE2\x80\xB8x", kValue, "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {"[nul\xE2\x80\xB8L]", kValue, "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {"\xE2\x80\xB8True", kValue, "Invalid JSON value"},
      {"\"ab", kValue, "EOF while parsing"},
      {"\"a\xE2\x80\xB8\x01\"", kValue, "Control character found while parsing a string"},
      {"\"a\xE2\x80\xB8\tb\"", kValue, "Control character found while parsing a string"},
      {"\"\\\xE2\x80\xB8x\"", kValue, "Invalid escape chars"},
      {"\"\\\xE2\x80\xB8U0041\"", kValue, "Invalid escape chars"},
      {"\"\\u12\xE2\x80\xB8G4\"", kValue, "Invalid unicode code point"},
      {"\"\\u12", kValue, "EOF while parsing"},
      {"\"\\uD800\xE2\x80\xB8\"", kValue, "Invalid surrogate Unicode code point"},
      {"\"\\uD800\\\xE2\x80\xB8n\"", kValue, "Invalid surrogate Unicode code point"},
      {"\"\\uD800\\u004\xE2\x80\xB8" "1\"", kValue, "Invalid surrogate Unicode code point"},
      {"\"\\uDC0\xE2\x80\xB8" "0\"", kValue, "Invalid surrogate Unicode code point"},
      {"\"\\uD83D\\uDE00 \\u00E9\\/\\b\\f\\n\\r\\t\\\"\\\\\"", kValue,
       "ok: \"\xF0\x9F\x98\x80 \xC3\xA9/\\b\\f\\n\\r\\t\\\"\\\\\""},
      {"\"\\u0000\"", kValue, "ok: \"\\u0000\""},
      {"\"\x7F\"", kValue, "ok: \"\x7F\""},
  };
  for (const Case& c : cases) check(c);
}

TEST(Reader, Numbers) {
  const Case cases[] = {
      {"-", kValue, "EOF while parsing"},
      {"[-\xE2\x80\xB8]", kValue, "Invalid number"},
      {"[-\xE2\x80\xB8x]", kValue, "Invalid number"},
      {"[1.\xE2\x80\xB8]", kValue, "Invalid number"},
      {"[1.\xE2\x80\xB8" "e5]", kValue, "Invalid number"},
      {"[1e\xE2\x80\xB8]", kValue, "Invalid number"},
      {"[1e+\xE2\x80\xB8]", kValue, "Invalid number"},
      {"1.", kValue, "EOF while parsing"},
      {"0\xE2\x80\xB8" "1", kValue, "JSON has non-whitespace trailing characters after the value"},
      {"[0\xE2\x80\xB8" "1]", kValue, "Expected this character to be either a ',' or a ']' while parsing"},
      {"[-0\xE2\x80\xB8" "1]", kValue, "Expected this character to be either a ',' or a ']' while parsing"},
      {"1e40\xE2\x80\xB8" "0", kValue, "Float number must be finite, not be Infinity or NaN"},
      {"-1e40\xE2\x80\xB8" "0", kValue, "Float number must be finite, not be Infinity or NaN"},
      {"1.7976931348623158e308", kValue, "ok: 1.7976931348623157e+308"},  // rounds to the largest
      {"1e-400", kValue, "ok: 0.0"},
      {"-1e-400", kValue, "ok: -0.0"},
      {"0.000000000000000000000000000000000000000000000001e-300", kValue, "ok: 0.0"},
      {"0.01e310", kValue, "ok: 1e+308"},
      {"0.1e31\xE2\x80\xB8" "0", kValue, "Float number must be finite, not be Infinity or NaN"},
      {"2.4703282292062328e-324", kValue, "ok: 5e-324"},
      {"2.4703282292062327e-324", kValue, "ok: 0.0"},
      {"-0", kValue, "ok: 0.0"},
      {"-0.0", kValue, "ok: -0.0"},
      {"-0e1", kValue, "ok: -0.0"},
      {"1E2", kValue, "ok: 100.0"},
      {"1e+2", kValue, "ok: 100.0"},
      {"18446744073709551615", kValue, "ok: 18446744073709551615"},
      {"18446744073709551616", kValue, "ok: 1.8446744073709552e+19"},
      {"-9223372036854775808", kValue, "ok: -9223372036854775808"},
      {"-9223372036854775809", kValue, "ok: -9.223372036854776e+18"},
      {"0.1", kValue, "ok: 0.1"},
      {"123456789012345678901234567890", kValue, "ok: 1.2345678901234568e+29"},
  };
  for (const Case& c : cases) check(c);
  check({std::string("1") + std::string(308, '0') + "\xE2\x80\xB8" "0", kValue,
         "Float number must be finite, not be Infinity or NaN"});
  check({std::string("1") + std::string(308, '0'), kValue, "ok: 1e+308"});
}

// The opt-in keeps the sign of the integer form "-0"; other zeros read the
// same either way, and the default stays +0.0.
TEST(Reader, KeepIntegerNegativeZero) {
  struct ZeroCase {
    const char* text;
    bool keep;
    bool negative;
  };
  const ZeroCase cases[] = {
      {"-0", false, false}, {"-0", true, true},     {"0", true, false},      {"-0.0", false, true},
      {"-0e0", false, true}, {"-0.0", true, true},  {"-1e-400", true, true}, {"[-0]", true, true},
  };
  for (const ZeroCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} keep={}", c.text, c.keep));
    auto value = read_document(c.text, ReaderOptions{.keep_integer_negative_zero = c.keep}, read_value);
    ASSERT_TRUE(value.has_value());
    const Value* scalar = value->if_array() != nullptr ? &value->if_array()->front() : &*value;
    const Number* n = scalar->if_number();
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->kind, c.text == std::string_view("0") ? Number::Kind::Unsigned : Number::Kind::Float);
    EXPECT_EQ(std::signbit(n->to_f64()), c.negative);
  }
  auto minus_one = read_document("-1", ReaderOptions{.keep_integer_negative_zero = true}, read_value);
  ASSERT_TRUE(minus_one.has_value());
  EXPECT_EQ(minus_one->if_number()->kind, Number::Kind::Signed);
}

TEST(Reader, NumberTargets) {
  const Case cases[] = {
      {"9223372036854775807", kI64, "ok: 9223372036854775807"},
      {"-9223372036854775808", kI64, "ok: -9223372036854775808"},
      {"922337203685477580\xE2\x80\xB8" "8", kI64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"-922337203685477580\xE2\x80\xB8" "9", kI64, "invalid type: floating point `-9223372036854776000.0`, expected i64"},
      {"1.\xE2\x80\xB8" "0", kI64, "invalid type: floating point `1.0`, expected i64"},
      {"1e\xE2\x80\xB8" "2", kI64, "invalid type: floating point `100.0`, expected i64"},
      {"1e2\xE2\x80\xB8" "0", kI64, "invalid type: floating point `100000000000000000000.0`, expected i64"},
      {"1e-\xE2\x80\xB8" "7", kI64, "invalid type: floating point `0.0000001`, expected i64"},
      {"-\xE2\x80\xB8" "0", kI64, "invalid type: floating point `0.0`, expected i64"},
      {"-0.\xE2\x80\xB8" "0", kI64, "invalid type: floating point `-0.0`, expected i64"},
      {"1e40\xE2\x80\xB8" "0", kI64, "Float number must be finite, not be Infinity or NaN"},
      {"\"1\xE2\x80\xB8\"", kI64, "invalid type: string \"1\", expected i64"},
      {"nul\xE2\x80\xB8l", kI64, "invalid type: null, expected i64"},
      {"tru\xE2\x80\xB8" "e", kI64, "invalid type: boolean `true`, expected i64"},
      {"[1,2\xE2\x80\xB8]", kI64, "invalid type: sequence, expected i64"},
      {"{\"a\":[1,{}]\xE2\x80\xB8}", kI64, "invalid type: map, expected i64"},
      {"[1,\xE2\x80\xB8]", kI64, "Invalid JSON value"},  // skipped before the type is reported
      {"\xE2\x80\xB8}", kI64, "Invalid JSON value"},
      {"18446744073709551615", kU64, "ok: 18446744073709551615"},
      {"-\xE2\x80\xB8" "1", kU64, "invalid value: integer `-1`, expected u64"},
      {"1844674407370955161\xE2\x80\xB8" "6", kU64, "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"1.\xE2\x80\xB8" "5", kU64, "invalid type: floating point `1.5`, expected u64"},
      {"255", kU8, "ok: 255"},
      {"25\xE2\x80\xB8" "6", kU8, "invalid value: integer `256`, expected u8"},
      {"-\xE2\x80\xB8" "1", kU8, "invalid value: integer `-1`, expected u8"},
      {"0.\xE2\x80\xB8" "5", kU8, "invalid type: floating point `0.5`, expected u8"},
      {"3", kF64, "ok: 3"},
      {"-0", kF64, "ok: 0"},
      {"-0.0", kF64, "ok: -0"},
      {"1e-400", kF64, "ok: 0"},
      {"\"x\xE2\x80\xB8\"", kF64, "invalid type: string \"x\", expected f64"},
      {"16777217", kF32, "ok: 16777216"},
      {"0.1", kF32, "ok: 0.1"},
      {"1e39", kF32, "ok: inf"},
      {"-1e39", kF32, "ok: -inf"},
      {"-0.0", kF32, "ok: -0"},
      {"-0", kF32, "ok: 0"},
      {"340282356779733661637539395458142568448", kF32, "ok: inf"},  // halfway to 2^128: ties to even
      {"3.4028235e38", kF32, "ok: 3.4028235e+38"},
      {"3.40282356e38", kF32, "ok: 3.4028235e+38"},
      {"1e-50", kF32, "ok: 0"},
      {"fals\xE2\x80\xB8" "e", kF32, "invalid type: boolean `false`, expected f32"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Reader, ScalarsAndContainers) {
  const Case cases[] = {
      {"\"a\\u0062\"", kString, "ok: ab"},
      {"1\xE2\x80\xB8" "2", kString, "invalid type: integer `12`, expected a string"},
      {"true", kBool, "ok: true"},
      {"\"tru\xE2\x80\xB8\"", kBool, "invalid type: string \"tru\", expected a boolean"},
      {"null", kOptionalI64, "ok: none"},
      {"7", kOptionalI64, "ok: 7"},
      {"nu\xE2\x80\xB8x", kOptionalI64, "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {"[]", kListI64, "ok: "},
      {"[ 1 , 2 ,3 ]", kListI64, "ok: 1,2,3"},
      {"[1,2,\xE2\x80\xB8]", kListI64, "Invalid JSON value"},
      {"[\xE2\x80\xB8,1]", kListI64, "Invalid JSON value"},
      {"[1 \xE2\x80\xB8" "2]", kListI64, "Expected this character to be either a ',' or a ']' while parsing"},
      {"[1,2", kListI64, "EOF while parsing"},
      {"nul\xE2\x80\xB8l", kListI64, "invalid type: null, expected a sequence"},
      {"{\"a\":1\xE2\x80\xB8}", kListI64, "invalid type: map, expected a sequence"},
      {"{\"b\":1,\"a\":2,\"b\":3}", kMapI64, "ok: a=2;b=3;"},
      {"{}", kMapI64, "ok: "},
      {"{\"a\":1,\xE2\x80\xB8}", kMapI64, "JSON has a comma after the last value in an array or object"},
      {"{\xE2\x80\xB8,}", kMapI64, "Expected this character to be '\"' or '}'"},
      {"{\xE2\x80\xB8" "1:2}", kMapI64, "Expected this character to be '\"' or '}'"},
      {"{\"a\":1,\xE2\x80\xB8" "2}", kMapI64, "Expected this character to be '\"' or '}'"},
      {"{\"a\" \xE2\x80\xB8" "1}", kMapI64, "Expected this character to be a ':' while parsing"},
      {"{\"a\":1 \xE2\x80\xB8\"b\":2}", kMapI64, "Expected this character to be either a ',' or a '}' while parsing"},
      {"{\"a\":", kMapI64, "EOF while parsing"},
      {"[\xE2\x80\xB8]", kMapI64, "invalid type: sequence, expected a map"},
      {"{\"a\":1,\xE2\x80\xB8}", kValue, "JSON has a comma after the last value in an array or object"},
      {"[1,\xE2\x80\xB8]", kValue, "Invalid JSON value"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Reader, Records) {
  const Case cases[] = {
      {"{\"request_type\":\"read\",\"query\":[]}", kRequest, "ok: read [] limit=none tags=d:0;"},
      {"  {\"query\" : [ \"null\" ] , \"limit\":null, \"request_type\" : \"write\" , \"tags\":{\"z\":1}}", kRequest,
       "ok: write [null] limit=none tags=z:1;"},
      // Undeclared names are skipped, any number of times; names are exact.
      {"{\"x\":1,\"x\":[{}],\"Query\":5,\"request_type\":\"write\",\"query\":[]}", kRequest,
       "ok: write [] limit=none tags=d:0;"},
      {"{\"request_type\":\"read\",\"\\u0071uery\":[]}", kRequest, "ok: read [] limit=none tags=d:0;"},
      {"{\"request_type\":\"read\",\"Query\":[]\xE2\x80\xB8}", kRequest, "missing field `query`"},
      {"{\"request_type\":\"read\"\xE2\x80\xB8}", kRequest, "missing field `query`"},
      {"{\xE2\x80\xB8}", kRequest, "missing field `request_type`"},
      {"{\"query\":[],\"query\"\xE2\x80\xB8:]", kRequest, "duplicate field `query`"},
      {"{\"query\":[],\"query\"  \xE2\x80\xB8:[]}", kRequest, "duplicate field `query`"},
      {"{\"limit\":null,\"limit\"\xE2\x80\xB8:1}", kRequest, "duplicate field `limit`"},
      // A malformed member fails before missing members are looked for.
      {"{\"request_type\":\"read\",\"x\":[1,\xE2\x80\xB8]}", kRequest, "Invalid JSON value"},
      {"{\"request_type\":\"read\",\"x\":1,\xE2\x80\xB8}", kRequest,
       "JSON has a comma after the last value in an array or object"},
      {"{\"request_type\" \xE2\x80\xB8\"read\"}", kRequest, "Expected this character to be a ':' while parsing"},
      {"{\"request_type\":\"reed\xE2\x80\xB8\"}", kRequest, "unknown variant `reed`, expected `read` or `write`"},
      {"{\"request_type\":\"read\",\"tags\":nul\xE2\x80\xB8l}", kRequest, "invalid type: null, expected a map"},
      {"{\"request_type\":\"read\",\"query\":{\"a\":1\xE2\x80\xB8}}", kRequest,
       "invalid type: map, expected a sequence"},
      {"{\"request_type\":\"read\",\"limit\":-\xE2\x80\xB8" "1}", kRequest, "invalid value: integer `-1`, expected u64"},
      // Array form.
      {"[\"read\",[],5]", kRequest, "ok: read [] limit=5 tags=d:0;"},
      {"[\"read\",[],null,{\"t\":2}]", kRequest, "ok: read [] limit=none tags=t:2;"},
      {"[\"read\" , [\"null\"] ]", kRequest, "ok: read [null] limit=none tags=d:0;"},
      {"[\"read\"\xE2\x80\xB8]", kRequest, "invalid length 1, expected struct QueryRequest with 4 elements"},
      {"[ \xE2\x80\xB8]", kRequest, "invalid length 0, expected struct QueryRequest with 4 elements"},
      {"[\"read\",[],5,{}\xE2\x80\xB8,1]", kRequest, "Expected this character to be either a ',' or a ']' while parsing"},
      {"[\"read\",[],5,{}\xE2\x80\xB8,]", kRequest, "Expected this character to be either a ',' or a ']' while parsing"},
      {"[\"read\" \xE2\x80\xB8[]]", kRequest, "Expected this character to be either a ',' or a ']' while parsing"},
      {"[\"read\",\xE2\x80\xB8]", kRequest, "Invalid JSON value"},
      {"[\"read\",[]", kRequest, "EOF while parsing"},
      // Other values where the record is due.
      {"\"abc\xE2\x80\xB8\"", kRequest, "invalid type: string \"abc\", expected struct QueryRequest"},
      {"nul\xE2\x80\xB8l", kRequest, "invalid type: null, expected struct QueryRequest"},
      {"\xE2\x80\xB8" "5", kRequest, "invalid type: integer `5`, expected struct QueryRequest"},
      {"\xE2\x80\xB8]", kRequest, "Invalid JSON value"},
      {"{\xE2\x80\xB8" "5}", kRequest, "Expected this character to be '\"' or '}'"},
      {"{\xE2\x80\xB8,\"query\":[]}", kRequest, "Expected this character to be '\"' or '}'"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Reader, TaggedChoices) {
  const Case cases[] = {
      {"\"null\"", kToy, "ok: null"},
      {"{\"null\":null}", kToy, "ok: null"},
      {"{ \"i64\" : -5 }", kToy, "ok: i64(-5)"},
      {"{\"pair\":[\"a\",2]}", kToy, "ok: pair(a,2)"},
      {"{\"span\":{\"start\":1}}", kToy, "ok: span(1,none)"},
      {"{\"span\":[1,2]}", kToy, "ok: span(1,2)"},
      {"{\"span\":[1]}", kToy, "ok: span(1,none)"},
      {"{\"null\":nul\xE2\x80\xB8}", kToy, "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {"{\"null\":fals\xE2\x80\xB8" "e}", kToy, "invalid type: boolean `false`, expected unit"},
      {"{\"null\":{\xE2\x80\xB8}}", kToy, "invalid type: map, expected unit"},
      // A bare name of an alternative with content fails where the
      // enclosing reader stops: the next byte, or the last byte of input.
      {"\"i64\"", kToy, "invalid type: unit variant, expected newtype variant"},
      {"\"pair\"  ", kToy, "invalid type: unit variant, expected tuple variant"},
      {"{\"request_type\":\"read\",\"query\":[\"span\" \xE2\x80\xB8]}", kRequest,
       "invalid type: unit variant, expected struct variant"},
      {"{\"request_type\":\"read\",\"query\":[\"span\"\xE2\x80\xB8,\"null\"]}", kRequest,
       "invalid type: unit variant, expected struct variant"},
      {"\"nope\xE2\x80\xB8\"", kToy, "unknown variant `nope`, expected one of `null`, `i64`, `pair`, `span`"},
      {"{\"int\xE2\x80\xB8\":1}", kToy, "unknown variant `int`, expected one of `null`, `i64`, `pair`, `span`"},
      {"{\"I64\xE2\x80\xB8\":1}", kToy, "unknown variant `I64`, expected one of `null`, `i64`, `pair`, `span`"},
      {"{\"i64\":5\xE2\x80\xB8,\"f64\":1}", kToy, "Invalid JSON value"},
      {"{\"i64\":5 \xE2\x80\xB8]", kToy, "Invalid JSON value"},
      {"{\"i64\":5", kToy, "EOF while parsing"},
      {"{\xE2\x80\xB8}", kToy, "Invalid JSON value"},
      {"{ \xE2\x80\xB8}", kToy, "Invalid JSON value"},
      {"{\xE2\x80\xB8" "5:1}", kToy, "invalid type: integer `5`, expected variant identifier"},
      {"{\"i64\" \xE2\x80\xB8" "1}", kToy, "Expected this character to be a ':' while parsing"},
      // Any other value: "Invalid JSON value" at the byte before it.
      {"\xE2\x80\xB8" "5", kToy, "Invalid JSON value"},
      {"\xE2\x80\xB8null", kToy, "Invalid JSON value"},
      {"[\"read\",[\xE2\x80\xB8 5]]", kRequest, "Invalid JSON value"},
      {"[\"read\",\xE2\x80\xB8[[]]]", kRequest, "Invalid JSON value"},
      {"[\"read\",[\"null\"\xE2\x80\xB8,]]", kRequest, "Invalid JSON value"},
      // Contents.
      {"{\"i64\":922337203685477580\xE2\x80\xB8" "8}", kToy, "invalid value: integer `9223372036854775808`, expected i64"},
      {"{\"pair\":[\"a\"\xE2\x80\xB8]}", kToy, "invalid length 1, expected tuple variant Toy::Pair with 2 elements"},
      {"{\"pair\":{\"0\":1\xE2\x80\xB8}}", kToy, "invalid type: map, expected tuple variant Toy::Pair"},
      {"{\"pair\":nul\xE2\x80\xB8l}", kToy, "invalid type: null, expected tuple variant Toy::Pair"},
      {"{\"span\":{\"end\":3\xE2\x80\xB8}}", kToy, "missing field `start`"},
      {"{\"span\":[\xE2\x80\xB8]}", kToy, "invalid length 0, expected struct variant Toy::Span with 2 elements"},
      {"{\"span\":\"x\xE2\x80\xB8\"}", kToy, "invalid type: string \"x\", expected struct variant Toy::Span"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Reader, ShownErrorForAMissingMember) {
  auto result = read_document(R"({"request_type":"read"})", read_request);
  ASSERT_FALSE(result.has_value());
  const Error& e = result.error();
  EXPECT_EQ(e.line(), 1u);
  EXPECT_EQ(e.column(), 23u);
  EXPECT_EQ(e.to_string(), "missing field `query` at line 1 column 23\n\n\t\":\"read\"}\n\t........^\n");
}

TEST(Reader, InputOf4GiBFailsWithoutPosition) {
  const char byte = '1';
  // The length is checked before any byte is read.
  auto reader = Reader::open(std::string_view(&byte, std::size_t{1} << 32));
  ASSERT_FALSE(reader.has_value());
  EXPECT_FALSE(reader.error().has_position());
  EXPECT_EQ(reader.error().to_string(),
            "Only support JSON less than 4 GB, the input JSON is too large here, len is 4294967296");
  EXPECT_TRUE(Reader::open(std::string_view(&byte, 1)).has_value());
}

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(Reader, NestingBudget) {
  // 254 containers may be open at once; the 255th fails at its bracket.
  EXPECT_TRUE(parse_value(nested(254)).has_value());
  auto deep = parse_value(nested(255));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "Encountered nesting of JSON maps and arrays more than 128 layers deep");
  EXPECT_EQ(deep.error().offset(), 254u);

  // Units are given back when a container closes.
  EXPECT_TRUE(parse_value("[" + nested(253) + "," + nested(253) + "]").has_value());
  const std::string two_hundred = nested(200);
  auto reader = Reader::open(two_hundred);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(read_value(*reader).has_value());
  EXPECT_EQ(reader->nesting_budget(), Reader::kNestingBudget);

  // Typed containers count the same: a record and the lists inside it.
  std::function<Result<void>(Reader&)> lists = [&](Reader& r) { return read_list(r, lists); };
  auto record_of_lists = [&](std::size_t depth) {
    static constexpr Member kMembers[] = {{"lists"}};
    static constexpr RecordShape kShape{"struct Lists", kMembers};
    return read_document(R"({"lists":)" + nested(depth) + "}", [&](Reader& r) {
      return read_record(r, kShape, [&](std::size_t, Reader& rr) { return lists(rr); });
    });
  };
  EXPECT_TRUE(record_of_lists(253).has_value());
  auto typed = record_of_lists(254);
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().message(), "Encountered nesting of JSON maps and arrays more than 128 layers deep");
  EXPECT_EQ(typed.error().offset(), 9u + 253u);
}

TEST(Reader, SkippedValuesNestWithoutLimitOrRecursion) {
  const std::string deep = nested(100000, R"({"a":[1,"x",null,{}]})");
  const std::string request = R"({"x":)" + deep + R"(,"request_type":"read","query":[]})";
  auto result = read_document(request, read_request);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->render(), "read [] limit=none tags=d:0;");

  // Skipping still checks every byte.
  std::string broken = request;
  broken.replace(broken.find("null"), 4, "nul ");
  auto bad = read_document(broken, read_request);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Invalid literal (`true`, `false`, or a `null`) while parsing");
  EXPECT_EQ(bad.error().offset(), broken.find("nul ") + 3);

  // A deep unclosed skip ends in EOF, at the last byte.
  auto eof = read_document(R"({"x":)" + std::string(100000, '['), read_request);
  ASSERT_FALSE(eof.has_value());
  EXPECT_EQ(eof.error().message(), "EOF while parsing");
}

TEST(Reader, ReadFieldsKeepsDefaultsAndStartValues) {
  struct Span {
    std::uint64_t start = 7;
    std::optional<std::uint64_t> end;
  };
  static constexpr Member kMembers[] = {{"start", Presence::Defaulted}, {"end", Presence::Optional}};
  static constexpr RecordShape kShape{"struct Span", kMembers};
  auto read = [&](std::string_view text) {
    return read_document(text, [&](Reader& r) -> Result<Span> {
      Span span;
      if (auto res = read_fields(r, kShape, span.start, span.end); !res) return std::unexpected(res.error());
      return span;
    });
  };
  auto empty = read("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->start, 7u);
  EXPECT_FALSE(empty->end.has_value());
  auto both = read(R"({"end":3,"start":1})");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->start, 1u);
  EXPECT_EQ(both->end, 3u);
  auto array = read("[]");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->start, 7u);
  auto null_default = read(R"({"start":null})");
  ASSERT_FALSE(null_default.has_value());
  EXPECT_EQ(null_default.error().message(), "invalid type: null, expected u64");
}

TEST(Reader, PeekTokenClassifiesTheNextValue) {
  const std::string text = R"( [ null , true,false, -1, 2 ,"s", {}, ]  )";
  auto reader = Reader::open(text);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->peek_token(), Token::Array);
  EXPECT_EQ(reader->offset(), 1u);  // whitespace skipped, nothing consumed
  reader->advance();
  const Token want[] = {Token::Null, Token::True, Token::False, Token::Number, Token::Number,
                        Token::String, Token::Object, Token::Other};
  for (Token token : want) {
    ASSERT_EQ(reader->peek_token(), token);
    if (token == Token::Other) break;
    ASSERT_TRUE(reader->skip_value().has_value());
    ASSERT_EQ(reader->peek(), ',');
    reader->advance();
  }
  reader->advance();
  EXPECT_EQ(reader->peek_token(), Token::End);
}

TEST(Reader, InvalidLengthCountsTheMissingMembersPosition) {
  // Optional and defaulted positions before a required one are filled in;
  // the length reported is the required member's position, not the number
  // of elements given.
  static constexpr Member kMembers[] = {{"a"}, {"b", Presence::Optional}, {"c", Presence::Defaulted}, {"d"}};
  static constexpr RecordShape kShape{"struct Gap", kMembers};
  auto result = read_document("[1]", [](Reader& r) {
    return read_record(r, kShape, [](std::size_t, Reader& rr) { return rr.skip_value(); });
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "invalid length 3, expected struct Gap with 4 elements");
  EXPECT_EQ(result.error().offset(), 2u);
}

TEST(Reader, ExtraArrayValuesAsSyntaxErrorOrInvalidLength) {
  static constexpr Member kOne[] = {{"a"}};
  static constexpr Member kTwo[] = {{"a"}, {"b"}};
  struct Case {
    RecordShape shape;
    std::string_view input;
    std::string_view message;
    std::size_t offset;
  };
  const Case cases[] = {
      {RecordShape{"struct One", kOne}, "[1,2]", msg::kExpectedArrayCommaOrEnd, 2},
      {RecordShape{"struct One", kOne, ExtraElements::InvalidLength}, "[1, 2]", "invalid length 2, expected 1 element in sequence", 5},
      {RecordShape{"struct Two", kTwo, ExtraElements::InvalidLength}, "[1,2,[3,{}],\"x\"]",
       "invalid length 4, expected 2 elements in sequence", 15},
      {RecordShape{"struct Two", kTwo, ExtraElements::InvalidLength}, "[1,2,3", "EOF while parsing", 5},
      {RecordShape{"struct Two", kTwo, ExtraElements::InvalidLength}, "[1,2,3 4]", msg::kExpectedArrayCommaOrEnd, 7},
  };
  for (const Case& c : cases) {
    auto result = read_document(c.input, [&](Reader& r) {
      return read_record(r, c.shape, [](std::size_t, Reader& rr) { return rr.skip_value(); });
    });
    ASSERT_FALSE(result.has_value()) << c.input;
    EXPECT_EQ(result.error().message(), c.message) << c.input;
    EXPECT_EQ(result.error().offset(), c.offset) << c.input;
  }
}

}  // namespace
}  // namespace quarn::json
