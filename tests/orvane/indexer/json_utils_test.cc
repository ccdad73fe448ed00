#include "orvane/indexer/json_utils.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/endian.h"
#include "orvane/tokenizer/tokenizer_manager.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

constexpr std::uint32_t kFieldId = 3;

// Renders every term it is handed as "path|code|value": the path with '/'
// for 0x01, the value as 16 hex digits, or for text the tokens joined by ','
// and "@" the end position the value started from. Each text value moves
// its path's end position on by 10, so running positions show.
class SpyPostingsWriter final : public PostingsWriter {
 public:
  explicit SpyPostingsWriter(const IndexingContext& context) : context_(&context) {}

  void subscribe(std::uint32_t doc, std::uint32_t position, ByteView term, IndexingContext&) override {
    EXPECT_EQ(doc, 11u);
    EXPECT_EQ(position, 0u);
    std::string rendered = prefix(term);
    for (std::size_t i = 9; i < term.size(); ++i) rendered += fmt::format("{:02x}", term[i]);
    EXPECT_EQ(term.size(), 17u) << rendered;
    seen.push_back(rendered);
  }
  IoResult<void> serialize(std::span<const TermRef>, const std::vector<std::string>&, const IndexingContext&,
                           FieldSerializer&) const override {
    return {};
  }
  void index_text(std::uint32_t doc, TokenStream& stream, IndexingTerm& term_buffer, IndexingContext&,
                  IndexingPosition& indexing_position) override {
    EXPECT_EQ(doc, 11u);
    const auto term = term_buffer.serialized_term();
    EXPECT_EQ(term.size(), 9u);
    std::string rendered = prefix(term);
    std::string sep;
    while (stream.advance()) {
      rendered += sep + stream.token().text;
      sep = ",";
    }
    seen.push_back(rendered + "@" + std::to_string(indexing_position.end_position));
    indexing_position.end_position += 10;
  }
  std::uint64_t total_num_tokens() const override { return 0; }

  std::vector<std::string> seen;

 private:
  std::string prefix(ByteView term) const {
    EXPECT_GE(term.size(), 9u);
    EXPECT_EQ(quarn::base::load_be<std::uint32_t>(term.data()), kFieldId);
    const std::uint32_t path_id = quarn::base::load_be<std::uint32_t>(term.data() + 4);
    const std::vector<std::uint32_t> ordered = context_->path_to_unordered_id.unordered_id_to_ordered_id();
    std::string path = context_->path_to_unordered_id.ordered_id_to_path().at(ordered.at(path_id));
    std::ranges::replace(path, '\x01', '/');
    return path + "|" + static_cast<char>(term[8]) + "|";
  }
  const IndexingContext* context_;
};

struct Indexed {
  std::vector<std::string> terms;
  std::size_t num_paths;
};

Indexed index(const OwnedValue& value) {
  CompactDoc doc;
  doc.add_field_value(Field::from_field_id(kFieldId), value);
  IndexingContext context(1 << 10);
  SpyPostingsWriter spy(context);
  TextAnalyzer analyzer = default_analyzer();
  IndexingTerm term;
  term.clear_with_field(Field::from_field_id(kFieldId));
  JsonPathWriter path;
  IndexingPositionsPerPath positions;
  index_json_value(11, doc.field_value(0).second, analyzer, term, path, spy, context, positions);
  EXPECT_EQ(path.as_str(), "");
  return {spy.seen, context.path_to_unordered_id.len()};
}

// Python's struct module gives the 8 big-endian bytes of each "code value"
// line: i and d as the signed value with the top bit flipped, u as is, f
// as the double's bits, all inverted when negative, else the top bit
// flipped, o as 0 or 1.
std::vector<std::string> oracle_hex(const std::vector<std::string>& lines) {
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  const std::string code = R"(
import struct, sys
for line in sys.stdin.read().splitlines():
    code, text = line.split(' ')
    if code in 'id':
        bits = (int(text) & (2**64 - 1)) ^ (1 << 63)
    elif code in 'uo':
        bits = int(text)
    else:
        value = float(text)
        bits = struct.unpack('>Q', struct.pack('>d', value))[0]
        bits = bits ^ (2**64 - 1) if value < 0 else bits ^ (1 << 63)
    print(struct.pack('>Q', bits).hex())
)";
  std::istringstream out(quarn::testing::run_python_code(code, input, quarn::testing::python_with({"struct"})));
  std::vector<std::string> hex;
  for (std::string line; std::getline(out, line);) hex.push_back(line);
  return hex;
}

TEST(IndexJsonValue, TermsOfLeaves) {
  struct Case {
    const char* label;
    OwnedValue value;
    // "path|code|" and the oracle line of the value, or the whole text term.
    std::vector<std::pair<std::string, std::string>> expected;
    std::size_t num_paths;
  };
  using Object = OwnedValue::Object;
  using Array = OwnedValue::Array;
  const double two_pow_63 = 9223372036854775808.0;
  const std::vector<Case> cases = {
      {"text leaf", Object{{"color", std::string("Red")}}, {{"color|s|red@0", ""}}, 1},
      {"u64 small", Object{{"size", std::uint64_t{3}}}, {{"size|i|", "i 3"}}, 1},
      {"one number, one term", Object{{"n", Array{std::uint64_t{5}, std::int64_t{5}, 5.0}}},
       {{"n|i|", "i 5"}, {"n|i|", "i 5"}, {"n|i|", "i 5"}}, 1},
      {"fraction", Object{{"n", 5.5}}, {{"n|f|", "f 5.5"}}, 1},
      {"u64 past i64", Object{{"n", std::uint64_t{1} << 63}}, {{"n|u|", "u 9223372036854775808"}}, 1},
      {"negative i64", Object{{"n", std::int64_t{-7}}}, {{"n|i|", "i -7"}}, 1},
      {"f64 below -2^63", Object{{"n", -1e19}}, {{"n|f|", "f -1e19"}}, 1},
      {"f64 1e19", Object{{"n", 1e19}}, {{"n|u|", "u 10000000000000000000"}}, 1},
      {"f64 2^63 saturates", Object{{"n", two_pow_63}}, {{"n|i|", "i 9223372036854775807"}}, 1},
      {"f64 -2^63", Object{{"n", -two_pow_63}}, {{"n|i|", "i -9223372036854775808"}}, 1},
      {"f64 2^64 saturates", Object{{"n", 2.0 * two_pow_63}}, {{"n|u|", "u 18446744073709551615"}}, 1},
      {"f64 above 2^64", Object{{"n", 4.0 * two_pow_63}}, {{"n|f|", "f 36893488147419103232"}}, 1},
      {"infinity and NaN", Object{{"n", std::numeric_limits<double>::infinity()},
                                  {"m", -std::numeric_limits<double>::infinity()},
                                  {"q", std::numeric_limits<double>::quiet_NaN()}},
       {}, 0},
      {"date in whole seconds", Object{{"d", DateTime::from_timestamp_nanos(-1'500'999'999)}},
       {{"d|d|", "d -1000000000"}}, 1},
      {"bools", Object{{"b", Array{false, true}}}, {{"b|o|", "o 0"}, {"b|o|", "o 1"}}, 1},
      {"nested keys", Object{{"a", Object{{"b", Object{{"c", std::int64_t{1}}}}}}, {"z", true}},
       {{"a/b/c|i|", "i 1"}, {"z|o|", "o 1"}}, 2},
      {"two texts run on", Object{{"t", Array{std::string("a b"), std::string("c")}}, {"u", std::string("d")}},
       {{"t|s|a,b@0", ""}, {"t|s|c@10", ""}, {"u|s|d@0", ""}}, 2},
      {"NUL key skipped with its value", Object{{std::string("x\0y", 3), Object{{"z", std::int64_t{1}}}}, {"ok", true}},
       {{"ok|o|", "o 1"}}, 1},
      {"top-level text", std::string("hi"), {{"|s|hi@0", ""}}, 1},
      {"null and unsupported leaves", Object{{"n", NullValue{}},
                                             {"f", Facet::from_encoded("a")},
                                             {"y", std::vector<std::uint8_t>{1}},
                                             {"ip", Ipv6Addr::from_u128(1)},
                                             {"p", PreTokenizedString{"x", {}}}},
       {}, 0},
  };
  std::vector<std::string> oracle_lines;
  for (const Case& c : cases) {
    for (const auto& [term, line] : c.expected) {
      if (!line.empty()) oracle_lines.push_back(line);
    }
  }
  const std::vector<std::string> hex = oracle_hex(oracle_lines);
  ASSERT_EQ(hex.size(), oracle_lines.size());
  std::size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> expected;
    for (const auto& [term, line] : c.expected) expected.push_back(line.empty() ? term : term + hex[next++]);
    const Indexed got = index(c.value);
    EXPECT_EQ(got.terms, expected);
    EXPECT_EQ(got.num_paths, c.num_paths);
  }
}

TEST(IndexJsonValue, PositionsPerPath) {
  IndexingPositionsPerPath positions;
  positions.get_position_from_id(4).end_position = 7;
  EXPECT_EQ(positions.get_position_from_id(4).end_position, 7u);
  EXPECT_EQ(positions.get_position_from_id(5).end_position, 0u);
  positions.clear();
  EXPECT_EQ(positions.get_position_from_id(4).end_position, 0u);
  EXPECT_EQ(positions.get_position_from_id(4).num_tokens, 0u);
}

TEST(EncodeColumnName, Cases) {
  struct Case {
    std::string field;
    std::string path;
    bool expand_dots;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"attrs", "a.b", false, "attrs\x01" "a\x01" "b"},
      {"attrs", "a\\.b", false, "attrs\x01" "a.b"},
      {"attrs", "a\\.b", true, "attrs\x01" "a\x01" "b"},
      {"my.field", "x", true, "my.field\x01" "x"},
      {"attrs", "", false, "attrs\x01"},
      {"attrs", "a..b", false, "attrs\x01" "a\x01\x01" "b"},
      {"attrs", "a\\", false, "attrs\x01" "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_column_name(c.field, c.path, c.expand_dots), c.expected) << c.field << " " << c.path;
  }
}

}  // namespace
}  // namespace orvane
