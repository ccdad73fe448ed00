#include "db/search/vector/distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db/search/vector/parameters.h"
#include "db/search/vector/spaces/simple.h"
#include "search/vector/test_util.h"
#include "support/python_oracle.h"

namespace quarn::db::search::vector {
namespace {

using testing::bits_of;
using testing::bytes_of;
using testing::bytes_of_bits;
using testing::ByteVec;
using testing::fault_text;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <class D>
ItemView item(const ByteVec& components) {
  return {components, D::new_header(components)};
}

std::vector<float> gaussian(std::mt19937_64& rng, std::size_t d) {
  std::normal_distribution<float> draw(0.0f, 1.0f);
  std::vector<float> v(d);
  for (float& x : v) x = draw(rng);
  return v;
}

TEST(CosineHeader, NormOfTheComponents) {
  struct Case {
    const char* name;
    ByteVec components;
    std::uint32_t header;
  };
  ByteVec three_four_and_tail = bytes_of({3, 4});
  three_four_and_tail.insert(three_four_and_tail.end(), {0x01, 0x02});
  const std::vector<Case> cases = {
      {"3 and 4", bytes_of({3, 4}), 0x40A00000},
      {"zero vector", bytes_of({0, -0.0f, 0}), 0},
      {"empty", {}, 0},
      {"three bytes", {0x00, 0x00, 0x80}, 0},
      {"partial group ignored", three_four_and_tail, 0x40A00000},
      {"infinite component", bytes_of({1, kInf}), 0x7F7FFFFF},
      {"two of 3e38", bytes_of({3e38f, 3e38f}), 0x7F7FFFFF},
      {"NaN after a number", bytes_of({1, kNaN}), 0x7F7FFFFF},
      {"NaN alone", bytes_of({kNaN}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cosine::new_header(c.components), c.header);
  }
  EXPECT_EQ(Euclidean::new_header(bytes_of({3, 4})), 0u);
  EXPECT_EQ(Manhattan::new_header(bytes_of({3, 4})), 0u);
}

TEST(Metrics, TagsAndCompanions) {
  EXPECT_EQ((std::vector<int>{Cosine::kTag, Cosine::kScoreSemantic, Cosine::kCosineNormPolicy}),
            (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(
      (std::vector<int>{Euclidean::kTag, Euclidean::kScoreSemantic, Euclidean::kCosineNormPolicy}),
      (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(
      (std::vector<int>{Manhattan::kTag, Manhattan::kScoreSemantic, Manhattan::kCosineNormPolicy}),
      (std::vector<int>{2, 3, 0}));
}

TEST(Metrics, SmallExamples) {
  const ByteVec x = bytes_of({1, 0});
  const ByteVec y = bytes_of({0, 1});
  EXPECT_EQ(Cosine::distance(item<Cosine>(x), item<Cosine>(y)), 0.5f);
  EXPECT_EQ(Euclidean::distance(item<Euclidean>(bytes_of({0, 0, 0})),
                                item<Euclidean>(bytes_of({1, 1, 1}))),
            3.0f);
  EXPECT_EQ(
      Manhattan::distance(item<Manhattan>(bytes_of({1, -2})), item<Manhattan>(bytes_of({-1, 2}))),
      6.0f);

  std::mt19937_64 rng(7);
  for (const std::size_t d : {3u, 16u, 100u}) {
    SCOPED_TRACE(d);
    const std::vector<float> v = gaussian(rng, d);
    std::vector<float> minus = v;
    for (float& c : minus) c = -c;
    const ByteVec vb = bytes_of(v);
    const ByteVec mb = bytes_of(minus);
    const float self = Cosine::distance(item<Cosine>(vb), item<Cosine>(vb));
    EXPECT_GE(self, 0.0f);
    EXPECT_LT(self, 1e-6f);
    const float opposite = Cosine::distance(item<Cosine>(vb), item<Cosine>(mb));
    EXPECT_LE(opposite, 1.0f);
    EXPECT_GT(opposite, 1.0f - 1e-6f);
  }
}

TEST(Metrics, CosineOfAZeroVectorIsRefusedAsACandidate) {
  const ByteVec zero = bytes_of({0, 0});
  const float d = Cosine::distance(item<Cosine>(zero), item<Cosine>(bytes_of({1, 2})));
  EXPECT_EQ(bits_of(d), 0x7FC00000u);
  const auto candidate = Candidate::try_new(1, d);
  ASSERT_FALSE(candidate.has_value());
  EXPECT_EQ(candidate.error().to_string(),
            "Storage invariant violated: vector distance kernel emitted an invalid score: distance "
            "score must be "
            "finite");
}

TEST(Metrics, SaturatedHeaderTakesTheStableCosine) {
  const ByteVec big = bytes_of({3e38f, 3e38f});
  const ByteVec one = bytes_of({1, 1});
  ASSERT_EQ(Cosine::new_header(big), 0x7F7FFFFFu);
  const float d = Cosine::distance(item<Cosine>(big), item<Cosine>(one));
  EXPECT_EQ(bits_of(d), bits_of(stable_half_cosine(big, one)));
  EXPECT_GE(d, 0.0f);
  EXPECT_LT(d, 1e-6f);
  // An overflowing f32 dot product falls back as well.
  const ByteVec far = bytes_of({1e30f, -1e30f, 2e30f});
  const float opposite =
      Cosine::distance(item<Cosine>(far), item<Cosine>(bytes_of({-1e30f, 1e30f, -2e30f})));
  EXPECT_TRUE(std::isfinite(opposite));
  EXPECT_LE(opposite, 1.0f);
  EXPECT_GT(opposite, 0.999f);
}

TEST(Metrics, DimensionFaultsCarryTheMetricPrefix) {
  const ByteVec three = bytes_of({0, 0, 0});
  const ByteVec four = bytes_of({1, 1, 1, 1});
  const ByteVec none;
  EXPECT_EQ(fault_text([&] {
              (void)Euclidean::distance({three, 0}, {four, 0});
            }),
            "euclidean distance input is invalid: vector dimension mismatch: expected 3, got 4");
  EXPECT_EQ(fault_text([&] {
              (void)Cosine::distance({three, 0}, {four, 0});
            }),
            "dot product input is invalid: vector dimension mismatch: expected 3, got 4");
  EXPECT_EQ(fault_text([&] {
              (void)Manhattan::distance({four, 0}, {three, 0});
            }),
            "Manhattan distance input is invalid: vector dimension mismatch: expected 4, got 3");
  EXPECT_EQ(fault_text([&] {
              (void)Manhattan::distance({none, 0}, {none, 0});
            }),
            "Manhattan distance input is invalid: vector dimension must be non-zero");
  EXPECT_EQ(fault_text([&] { (void)stable_half_cosine(three, four); }),
            "cosine distance requires equal vector dimensions");
  EXPECT_EQ(fault_text([&] { (void)dot_product_scalar(three, 4, four); }),
            "checked left vector has exact dimension");
  EXPECT_EQ(fault_text([&] { (void)euclidean_distance_scalar(four, 4, three); }),
            "checked right vector has exact dimension");
}

TEST(VectorDimensionError, Texts) {
  EXPECT_EQ(VectorDimensionError::zero().to_string(), "vector dimension must be non-zero");
  EXPECT_EQ(VectorDimensionError::exceeds_maximum(4096, 5000).to_string(),
            "vector dimension 5000 exceeds maximum 4096");
  EXPECT_EQ(VectorDimensionError::mismatch(3, 4).to_string(),
            "vector dimension mismatch: expected 3, got 4");
}

struct OracleRow {
  std::vector<std::uint32_t> a;
  std::vector<std::uint32_t> b;
  std::uint32_t dot, euclidean, manhattan, header_a, header_b, stable;
};

const std::vector<OracleRow>& oracle_rows() {
  static const std::vector<OracleRow> rows = {
#include "search/vector/kernel_oracle.inc"
  };
  return rows;
}

TEST(ScalarKernels, MatchThePythonOracleBitForBit) {
  for (std::size_t i = 0; i < oracle_rows().size(); ++i) {
    SCOPED_TRACE(i);
    const OracleRow& row = oracle_rows()[i];
    const ByteVec a = bytes_of_bits(row.a);
    const ByteVec b = bytes_of_bits(row.b);
    const std::size_t d = row.a.size();
    EXPECT_EQ(bits_of(dot_product_scalar(a, d, b)), row.dot);
    EXPECT_EQ(bits_of(euclidean_distance_scalar(a, d, b)), row.euclidean);
    EXPECT_EQ(bits_of(Manhattan::distance({a, 0}, {b, 0})), row.manhattan);
    EXPECT_EQ(Cosine::new_header(a), row.header_a);
    EXPECT_EQ(Cosine::new_header(b), row.header_b);
    EXPECT_EQ(bits_of(stable_half_cosine(a, b)), row.stable);
    EXPECT_EQ(bits_of(Euclidean::distance_on(KernelPath::Scalar, {a, 0}, {b, 0})), row.euclidean);
  }
}

// The vector path written out lane by lane with std::fmaf.
float emulated_vector_path(const std::vector<float>& a, const std::vector<float>& b,
                           bool difference) {
  float acc[4][4] = {};
  const std::size_t d = a.size();
  const std::size_t blocks = d / 16;
  for (std::size_t k = 0; k < blocks; ++k) {
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t i = 16 * k + 4 * r + j;
        if (difference) {
          const float delta = a[i] - b[i];
          acc[r][j] = std::fmaf(delta, delta, acc[r][j]);
        } else {
          acc[r][j] = std::fmaf(a[i], b[i], acc[r][j]);
        }
      }
    }
  }
  float s[4];
  for (std::size_t j = 0; j < 4; ++j) s[j] = (acc[0][j] + acc[1][j]) + (acc[2][j] + acc[3][j]);
  float h = (s[0] + s[1]) + (s[2] + s[3]);
  for (std::size_t i = blocks * 16; i < d; ++i) {
    if (difference) {
      const float delta = a[i] - b[i];
      const float square = delta * delta;
      h = h + square;
    } else {
      const float product = a[i] * b[i];
      h = h + product;
    }
  }
  return h;
}

TEST(VectorKernels, EqualTheFmaEmulationBitForBit) {
  ASSERT_TRUE(float_simd::get().enabled) << "this machine is expected to offer AVX and FMA";
  std::mt19937_64 rng(36101);
  for (const std::size_t d : {16u, 17u, 31u, 32u, 33u, 128u, 768u, 1536u}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(d);
      const std::vector<float> a = gaussian(rng, d);
      const std::vector<float> b = gaussian(rng, d);
      const ByteVec ab = bytes_of(a);
      const ByteVec bb = bytes_of(b);
      EXPECT_EQ(bits_of(dot_product_vector(ab.data(), bb.data(), d)),
                bits_of(emulated_vector_path(a, b, false)));
      EXPECT_EQ(bits_of(euclidean_distance_vector(ab.data(), bb.data(), d)),
                bits_of(emulated_vector_path(a, b, true)));
    }
  }
  // Unaligned operands read the same components.
  const std::vector<float> a = gaussian(rng, 40);
  const std::vector<float> b = gaussian(rng, 40);
  ByteVec shifted(1);
  const ByteVec ab = bytes_of(a);
  shifted.insert(shifted.end(), ab.begin(), ab.end());
  const ByteVec bb = bytes_of(b);
  EXPECT_EQ(bits_of(dot_product_vector(shifted.data() + 1, bb.data(), 40)),
            bits_of(emulated_vector_path(a, b, false)));
}

TEST(VectorKernels, PathChoiceByDimension) {
  ASSERT_TRUE(float_simd::get().enabled) << "this machine is expected to offer AVX and FMA";
  EXPECT_EQ(kernel_path(15), KernelPath::Scalar);
  EXPECT_EQ(kernel_path(16), KernelPath::Vector);
  EXPECT_EQ(kernel_path(1536), KernelPath::Vector);

  // At 16 components `distance` takes the vector path: find inputs where the
  // two orders round apart and check which one `distance` returns.
  std::mt19937_64 rng(16);
  bool paths_differed = false;
  for (int round = 0; round < 50; ++round) {
    const std::vector<float> a = gaussian(rng, 16);
    const std::vector<float> b = gaussian(rng, 16);
    const ByteVec ab = bytes_of(a);
    const ByteVec bb = bytes_of(b);
    const float vector_path = emulated_vector_path(a, b, true);
    EXPECT_EQ(bits_of(Euclidean::distance({ab, 0}, {bb, 0})), bits_of(vector_path));
    paths_differed |= bits_of(vector_path) != bits_of(euclidean_distance_scalar(ab, 16, bb));
  }
  EXPECT_TRUE(paths_differed);
  // 15 components take the scalar path.
  for (int round = 0; round < 20; ++round) {
    const ByteVec ab = bytes_of(gaussian(rng, 15));
    const ByteVec bb = bytes_of(gaussian(rng, 15));
    EXPECT_EQ(bits_of(Euclidean::distance({ab, 0}, {bb, 0})),
              bits_of(euclidean_distance_scalar(ab, 15, bb)));
    EXPECT_EQ(bits_of(Cosine::distance(item<Cosine>(ab), item<Cosine>(bb))),
              bits_of(Cosine::distance_on(KernelPath::Scalar, item<Cosine>(ab), item<Cosine>(bb))));
  }
}

TEST(Metrics, SymmetricBitForBitOnBothPaths) {
  ASSERT_TRUE(float_simd::get().enabled) << "this machine is expected to offer AVX and FMA";
  std::mt19937_64 rng(2);
  for (const std::size_t d : {1u, 15u, 16u, 17u, 31u, 128u, 768u}) {
    for (const KernelPath path : {KernelPath::Scalar, KernelPath::Vector}) {
      SCOPED_TRACE(d);
      const ByteVec a = bytes_of(gaussian(rng, d));
      const ByteVec b = bytes_of(gaussian(rng, d));
      EXPECT_EQ(bits_of(Cosine::distance_on(path, item<Cosine>(a), item<Cosine>(b))),
                bits_of(Cosine::distance_on(path, item<Cosine>(b), item<Cosine>(a))));
      EXPECT_EQ(bits_of(Euclidean::distance_on(path, {a, 0}, {b, 0})),
                bits_of(Euclidean::distance_on(path, {b, 0}, {a, 0})));
      EXPECT_EQ(bits_of(Manhattan::distance_on(path, {a, 0}, {b, 0})),
                bits_of(Manhattan::distance_on(path, {b, 0}, {a, 0})));
    }
  }
}

// Debian's Python with numpy computes the three metrics in float64.
constexpr const char* kNumpyScript = R"(
import sys
import numpy as np
for line in sys.stdin:
    a_hex, b_hex = line.split()
    a = np.frombuffer(bytes.fromhex(a_hex), dtype='<f4').astype(np.float64)
    b = np.frombuffer(bytes.fromhex(b_hex), dtype='<f4').astype(np.float64)
    cosine = (1.0 - np.dot(a, b) / (np.linalg.norm(a) * np.linalg.norm(b))) / 2.0
    print(repr(float(cosine)), repr(float(np.sum((a - b) ** 2))), repr(float(np.sum(np.abs(a - b)))))
)";

std::string hex(const ByteVec& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

TEST(Metrics, AgreeWithNumpyFloat64) {
  ASSERT_TRUE(float_simd::get().enabled) << "this machine is expected to offer AVX and FMA";
  std::mt19937_64 rng(64);
  std::vector<std::pair<ByteVec, ByteVec>> pairs;
  for (const std::size_t d : {1u, 15u, 16u, 17u, 31u, 128u, 768u, 1536u}) {
    for (int round = 0; round < 3; ++round)
      pairs.emplace_back(bytes_of(gaussian(rng, d)), bytes_of(gaussian(rng, d)));
  }
  std::string input;
  for (const auto& [a, b] : pairs) input += hex(a) + ' ' + hex(b) + '\n';
  const std::string output =
      quarn::testing::run_python_code(kNumpyScript, input, quarn::testing::python_with({"numpy"}));
  ASSERT_FALSE(output.empty()) << "a python3 with numpy (Debian's python3-numpy) is required";

  std::istringstream lines(output);
  for (const auto& [a, b] : pairs) {
    const std::size_t d = a.size() / 4;
    SCOPED_TRACE(d);
    double cosine = 0, euclidean = 0, manhattan = 0;
    ASSERT_TRUE(lines >> cosine >> euclidean >> manhattan) << output;
    for (const KernelPath path : {KernelPath::Scalar, KernelPath::Vector}) {
      EXPECT_NEAR(Cosine::distance_on(path, item<Cosine>(a), item<Cosine>(b)), cosine,
                  1e-5 + 1e-6 * d);
      EXPECT_NEAR(Euclidean::distance_on(path, {a, 0}, {b, 0}), euclidean, 1e-5 * euclidean + 1e-6);
      EXPECT_NEAR(Manhattan::distance_on(path, {a, 0}, {b, 0}), manhattan, 1e-5 * manhattan + 1e-6);
    }
  }
}

}  // namespace
}  // namespace quarn::db::search::vector
