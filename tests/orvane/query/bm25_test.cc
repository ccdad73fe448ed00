#include "orvane/query/bm25.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "orvane/query/explanation.h"
#include "schema/schema_helpers.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

TEST(Bm25Weight, IdfWeightAndCacheValues) {
  struct Case {
    std::uint64_t n;
    std::uint64_t docs;
    float idf;
    const char* shown;  // as the value is quoted, to its digits
  };
  // 0.046520017 is quoted to 7 digits; ln of the f32-rounded 1 + ratio
  // would give 0.04652007.
  for (const Case& c :
       {Case{1, 10, 1.9924302f, "1.9924302"}, Case{10, 10, 0.046520017f, "0.04652002"},
        Case{0, 10, 3.0910425f, "3.0910425"}}) {
    const float idf = Bm25Weight::idf(c.n, c.docs);
    EXPECT_EQ(idf, c.idf) << c.n;
    const int digits = static_cast<int>(std::string(c.shown).size()) - (c.shown[0] == '0' ? 3 : 1);
    EXPECT_EQ(fmt::format("{:.{}g}", idf, digits), c.shown);
  }
  const Bm25Weight weight = Bm25Weight::for_one_term_without_explain(1, 10, 5.0f);
  EXPECT_EQ(weight.weight(), 4.3833466f);
  EXPECT_EQ(weight.norm_cache()[10], 2.1000001f);
  EXPECT_EQ(weight.term_score(255, 2013265944u), weight.score_upper_bound());
  EXPECT_EQ(weight.term_score(10, 3), weight.weight() * (3.0f / (3.0f + 2.1000001f)));
}

TEST(Bm25Weight, DocFreqAboveDocCountStops) {
  EXPECT_EQ(schema_testing::fault_text([] { (void)Bm25Weight::idf(11, 10); }), "10 >= 11");
}

TEST(Bm25Weight, NoDocumentsGiveANotANumberAverageYetAWeight) {
  const Bm25Weight weight = Bm25Weight::for_one_term_without_explain(0, 0, 0.0f / 0.0f);
  EXPECT_TRUE(std::isnan(weight.average_fieldnorm()));
  EXPECT_TRUE(std::isfinite(weight.weight()));
}

// numpy-free f32 oracle: Python's struct rounds each step to binary32.
TEST(Bm25Weight, NormCacheMatchesStepwiseBinary32Rounding) {
  const std::string python = quarn::testing::python_with({"struct"});
  ASSERT_FALSE(python.empty());
  const char* code = R"PY(
import struct
f = lambda x: struct.unpack('<f', struct.pack('<f', x))[0]
def length(i):
    if i < 24: return i
    j = i - 24
    return 24 + (j if j < 8 else ((j % 8) + 8) * 2 ** (j // 8 - 1))
avg = f(7.3)
print(' '.join(struct.pack('<f', f(f(f(f(f(length(i)) * f(0.75)) / avg) + f(0.25)) * f(1.2))).hex() for i in range(256)))
)PY";
  std::istringstream answer(quarn::testing::run_python(python, {"-c", code}));
  const Bm25Weight weight = Bm25Weight::for_one_term_without_explain(3, 100, 7.3f);
  for (std::size_t i = 0; i < 256; ++i) {
    std::string hex;
    ASSERT_TRUE(answer >> hex);
    const float ours = weight.norm_cache()[i];
    std::uint8_t raw[4];
    std::memcpy(raw, &ours, 4);
    EXPECT_EQ(schema_testing::hex(raw), hex) << i;
  }
}

// The idf and the weight of every (n, N) against Python's math, each step
// rounded to binary32 with struct; ln(1 + x) is taken without rounding 1 + x.
TEST(Bm25Weight, IdfAndWeightMatchStepwiseBinary32Arithmetic) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases{
      {0, 1},         {1, 1},          {0, 10},     {1, 10},        {5, 10},
      {10, 10},       {3, 1000},       {999, 1000}, {1, 123456789}, {123456789, 123456789},
      {77, 16777217}, {1, 4294967296}, {0, 0},      {2, 3}};
  const std::string python = quarn::testing::python_with({"math", "struct"});
  ASSERT_FALSE(python.empty());
  std::string input;
  for (const auto& [n, docs] : cases) input += fmt::format("{} {}\n", n, docs);
  const char* code = R"PY(
import math, struct, sys
f = lambda x: struct.unpack('<f', struct.pack('<f', x))[0]
for line in sys.stdin:
    n, N = map(int, line.split())
    ratio = f(f(f(N - n) + f(0.5)) / f(f(n) + f(0.5)))
    idf = f(math.log1p(ratio))
    print(struct.pack('<f', idf).hex(), struct.pack('<f', f(idf * f(2.2))).hex())
)PY";
  std::istringstream answer(quarn::testing::run_python_code(code, input));
  auto hex_of = [](float value) {
    std::uint8_t raw[4];
    std::memcpy(raw, &value, 4);
    return schema_testing::hex(raw);
  };
  for (const auto& [n, docs] : cases) {
    std::string idf_hex, weight_hex;
    ASSERT_TRUE(answer >> idf_hex >> weight_hex);
    EXPECT_EQ(hex_of(Bm25Weight::idf(n, docs)), idf_hex) << n << " of " << docs;
    const Bm25Weight weight = Bm25Weight::for_one_term(n, docs, 4.0f);
    EXPECT_EQ(hex_of(weight.weight()), weight_hex) << n << " of " << docs;
    EXPECT_EQ(weight.weight(), Bm25Weight::for_one_term_without_explain(n, docs, 4.0f).weight());
  }
}

class FakeStatistics final : public Bm25StatisticsProvider {
 public:
  Result<std::uint64_t> total_num_tokens(Field field) const override {
    if (tokens_error) return std::unexpected(OrvaneError::internal_error("tokens"));
    ++calls;
    return field.field_id() == 0 ? 50 : 7;
  }
  Result<std::uint64_t> total_num_docs() const override {
    if (docs_error) return std::unexpected(OrvaneError::internal_error("docs"));
    return 10;
  }
  Result<std::uint64_t> doc_freq(const Term& term) const override {
    ++calls;
    if (term.serialized_value_bytes().size() == 1 && term.serialized_value_bytes()[0] == 'x') {
      return std::unexpected(OrvaneError::internal_error("doc freq of x"));
    }
    return term.serialized_value_bytes().size();  // "a" → 1, "bb" → 2
  }
  bool tokens_error = false;
  bool docs_error = false;
  mutable int calls = 0;
};

Term text(std::string_view value, std::uint32_t field = 0) {
  return Term::from_field_text(Field::from_field_id(field), value);
}

TEST(Bm25Weight, ForTermsOfOneTermExplainsTheIdfInDetail) {
  const FakeStatistics statistics;
  const std::vector<Term> terms{text("a")};
  const Bm25Weight weight = Bm25Weight::for_terms(statistics, terms).value();
  EXPECT_EQ(weight.average_fieldnorm(), 5.0f);
  EXPECT_EQ(weight.weight(), 4.3833466f);
  Explanation idf("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", 1.9924302f);
  idf.add_const("n, number of docs containing this term", 1.0f);
  idf.add_const("N, total number of docs", 10.0f);
  ASSERT_TRUE(weight.idf_explanation());
  EXPECT_EQ(*weight.idf_explanation(), idf);

  Explanation tf("freq / (freq + k1 * (1 - b + b * dl / avgdl))", 3.0f / (3.0f + 2.1000001f));
  tf.add_const("freq, occurrences of term within document", 3.0f);
  tf.add_const("k1, term saturation parameter", 1.2f);
  tf.add_const("b, length normalization parameter", 0.75f);
  tf.add_const("dl, length of field", 10.0f);
  tf.add_const("avgdl, average length of field", 5.0f);
  Explanation expected("TermQuery, product of...", weight.term_score(10, 3));
  expected.add_const("(K1+1)", 2.2f);
  expected.add_detail(idf);
  expected.add_detail(tf);
  EXPECT_EQ(weight.explain(10, 3), expected);
  EXPECT_FALSE(weight.explain(10, 3).context());

  // Without the idf explanation only "(K1+1)" and the tf factor remain.
  const Explanation bare = Bm25Weight::for_one_term_without_explain(1, 10, 5.0f).explain(10, 3);
  ASSERT_TRUE(bare.details());
  ASSERT_EQ(bare.details()->size(), 2u);
  EXPECT_EQ((*bare.details())[0].description(), "(K1+1)");
  EXPECT_EQ((*bare.details())[1], tf);
  EXPECT_EQ(bare.value(), expected.value());
}

TEST(Bm25Weight, ForTermsOfSeveralTermsAddsTheirIdfs) {
  const FakeStatistics statistics;
  const std::vector<Term> terms{text("a"), text("bb")};
  const Bm25Weight weight = Bm25Weight::for_terms(statistics, terms).value();
  const float sum = 0.0f + Bm25Weight::idf(1, 10) + Bm25Weight::idf(2, 10);
  ASSERT_TRUE(weight.idf_explanation());
  EXPECT_EQ(*weight.idf_explanation(), Explanation("idf", sum));
  EXPECT_EQ(weight.weight(), sum * 2.2f);
  EXPECT_EQ(weight.average_fieldnorm(), 5.0f);
}

TEST(Bm25Weight, ForTermsReturnsStatisticsErrorsAsTheyAre) {
  struct Case {
    bool tokens_error;
    bool docs_error;
    std::vector<Term> terms;
    std::string message;
    int calls_after_error;  // provider calls that succeeded before it
  };
  const std::vector<Case> cases{
      {true, false, {text("a")}, "tokens", 0},
      {false, true, {text("a")}, "docs", 1},
      {false, false, {text("x")}, "doc freq of x", 2},
      // The first failing term ends the loop: "bb" is never asked.
      {false, false, {text("a"), text("x"), text("bb")}, "doc freq of x", 3},
  };
  for (const Case& c : cases) {
    FakeStatistics statistics;
    statistics.tokens_error = c.tokens_error;
    statistics.docs_error = c.docs_error;
    const auto weight = Bm25Weight::for_terms(statistics, c.terms);
    ASSERT_FALSE(weight) << c.message;
    EXPECT_NE(quarn::testing_support::error_of(weight).to_string().find(c.message),
              std::string::npos)
        << quarn::testing_support::error_of(weight).to_string();
    EXPECT_EQ(statistics.calls, c.calls_after_error) << c.message;
  }
}

TEST(Bm25Weight, ForTermsStopsOnBrokenContracts) {
  const FakeStatistics statistics;
  EXPECT_EQ(schema_testing::fault_text([&] { (void)Bm25Weight::for_terms(statistics, {}); }),
            "Bm25 requires at least one term");
  const std::vector<Term> mixed{text("a", 0), text("a", 1)};
  EXPECT_EQ(schema_testing::fault_text([&] { (void)Bm25Weight::for_terms(statistics, mixed); }),
            "All terms must belong to the same field.");
}

TEST(Bm25Weight, BoostScalesTheScoreAndTheTopExplanationOnly) {
  const Bm25Weight weight = Bm25Weight::for_one_term(1, 10, 5.0f);
  struct Case {
    float boost;
  };
  for (const Case& c : {Case{2.0f}, Case{1.0f}, Case{0.5f}}) {
    const Bm25Weight boosted = weight.boost_by(c.boost);
    EXPECT_EQ(&boosted.norm_cache(), &weight.norm_cache());
    EXPECT_EQ(boosted.weight(), weight.weight() * c.boost);
    EXPECT_EQ(boosted.average_fieldnorm(), weight.average_fieldnorm());
    EXPECT_EQ(boosted.idf_explanation(), weight.idf_explanation());
    for (std::uint32_t tf : {1u, 3u, 1000u}) {
      EXPECT_EQ(boosted.term_score(10, tf),
                weight.weight() * c.boost * weight.frequency_factor(10, tf));
      const Explanation plain = weight.explain(10, tf);
      const Explanation explained = boosted.explain(10, tf);
      EXPECT_EQ(explained.value(), boosted.term_score(10, tf));
      EXPECT_EQ(explained.details(), plain.details());
    }
  }
  EXPECT_EQ(weight.boost_by(2.0f).term_score(10, 3), 2.0f * weight.term_score(10, 3));
}

}  // namespace
}  // namespace orvane
