#include <cmath>
#include <cstring>
#include <cstdint>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/query/bm25.h"
#include "schema/schema_helpers.h"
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
  for (const Case& c : {Case{1, 10, 1.9924302f, "1.9924302"}, Case{10, 10, 0.046520017f, "0.04652002"},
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

}  // namespace
}  // namespace orvane
