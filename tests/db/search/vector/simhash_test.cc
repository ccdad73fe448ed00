#include "db/search/vector/simhash.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "base/chacha.h"
#include "search/vector/simhash_oracle.inc"
#include "search/vector/test_util.h"
#include "support/error_of.h"

#if defined(__SANITIZE_ADDRESS__)
// A projection array too large for the machine is an error value, which
// needs the allocator to answer null instead of stopping the test binary.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace quarn::db::search::vector {
namespace {

using testing::bits_of;
using testing_support::error_of;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

SimHasher hasher_of(std::uint64_t dimension, std::uint64_t seed = 42) {
  auto hasher = SimHasher::try_new_with_seed(dimension, seed);
  EXPECT_TRUE(hasher.has_value());
  return *hasher;
}

// The generator's test vectors: ((37 j + 101 v + 13) mod 201 - 100) / 64.
std::vector<float> test_vector(std::uint64_t dimension, std::uint64_t v) {
  std::vector<float> out;
  for (std::uint64_t j = 0; j < dimension; ++j) {
    out.push_back(static_cast<float>(static_cast<int>((37 * j + 101 * v + 13) % 201) - 100) /
                  64.0f);
  }
  return out;
}

struct OracleRow {
  std::uint64_t dimension;
  std::uint64_t seed;
  std::array<std::uint32_t, 8> stream;
  std::vector<std::uint32_t> direction0_head;
  std::vector<std::uint32_t> direction63_tail;
  std::array<std::uint64_t, 4> fingerprints;
};

TEST(SimHasher, MatchesTheIndependentOracleBitForBit) {
  const std::vector<OracleRow> rows = {QUARN_SIMHASH_ORACLE};
  ASSERT_EQ(rows.size(), 5u);
  for (const OracleRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "dimension " << row.dimension << " seed " << row.seed);
    auto stream = base::ChaCha12Rng::from_seed(row.seed);
    for (const std::uint32_t word : row.stream) EXPECT_EQ(stream.next_u32(), word);

    const SimHasher hasher = hasher_of(row.dimension, row.seed);
    const auto first = hasher.direction(0);
    for (std::size_t j = 0; j < row.direction0_head.size(); ++j) {
      EXPECT_EQ(bits_of(first[j]), row.direction0_head[j]) << "component " << j;
    }
    const auto last = hasher.direction(63);
    const std::size_t tail_start = last.size() - row.direction63_tail.size();
    for (std::size_t j = 0; j < row.direction63_tail.size(); ++j) {
      EXPECT_EQ(bits_of(last[tail_start + j]), row.direction63_tail[j]) << "component " << j;
    }
    for (std::uint64_t v = 0; v < 4; ++v) {
      const auto vector = test_vector(row.dimension, v);
      EXPECT_EQ(hasher.hash_from_slice(vector), row.fingerprints[v]) << "vector " << v;
    }
  }
}

TEST(SimHasher, DimensionOneDirectionsAreTheSignsOfTheDraws) {
  // A one-component direction normalises to +-1: its sign is that of the
  // draw ((w >> 8) - 2^23) / 2^23.
  const SimHasher hasher = hasher_of(1);
  auto stream = base::ChaCha12Rng::from_seed(42);
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t w = stream.next_u32() >> 8;
    const float expected = w > (1u << 23) ? 1.0f : (w < (1u << 23) ? -1.0f : 0.0f);
    EXPECT_EQ(hasher.direction(i)[0], expected) << i;
  }
}

TEST(SimHasher, SameSeedSameDirectionsOtherSeedOthers) {
  const SimHasher a = hasher_of(128);
  const SimHasher b = hasher_of(128);
  const SimHasher c = hasher_of(128, 43);
  bool differs = false;
  for (std::size_t i = 0; i < 64; ++i) {
    for (std::size_t j = 0; j < 128; ++j) {
      EXPECT_EQ(bits_of(a.direction(i)[j]), bits_of(b.direction(i)[j]));
      differs = differs || bits_of(a.direction(i)[j]) != bits_of(c.direction(i)[j]);
    }
  }
  EXPECT_TRUE(differs);
}

TEST(SimHasher, DirectionsHaveUnitLengthAndHashToTheirOwnBit) {
  for (const std::uint64_t dimension : {3u, 128u, 768u}) {
    const SimHasher hasher = hasher_of(dimension);
    for (std::size_t i = 0; i < 64; ++i) {
      const auto direction = hasher.direction(i);
      double squares = 0;
      for (const float c : direction) squares += double{c} * c;
      EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-5) << dimension << " " << i;
      const std::vector<float> as_vector(direction.begin(), direction.end());
      EXPECT_NE(*hasher.hash_from_slice(as_vector) & (SimHash{1} << i), 0u) << i;
    }
  }
}

TEST(SimHasher, ZeroNaNAndNegatedVectors) {
  const SimHasher hasher = hasher_of(128);
  EXPECT_EQ(hasher.hash_from_slice(std::vector<float>(128, 0.0f)), 0u);
  auto with_nan = test_vector(128, 1);
  with_nan[77] = kNaN;
  EXPECT_EQ(hasher.hash_from_slice(with_nan), 0u);

  // No dot product of these vectors is exactly zero, so negation flips
  // every bit.
  for (std::uint64_t v = 0; v < 4; ++v) {
    auto vector = test_vector(128, v);
    const SimHash h = *hasher.hash_from_slice(vector);
    for (float& c : vector) c = -c;
    EXPECT_EQ(*hasher.hash_from_slice(vector), ~h) << v;
  }

  const SimHasher empty = hasher_of(0);
  EXPECT_EQ(empty.hash_from_slice({}), 0u);
}

TEST(SimHasher, WrongLengthNamesTheHashersDimensionFirst) {
  const SimHasher hasher = hasher_of(3);
  for (const std::size_t length : {2u, 4u, 0u}) {
    const std::vector<float> vector(length, 1.0f);
    const SimHashError error = error_of(hasher.hash_from_slice(vector));
    EXPECT_EQ(error, SimHashError::dimension_mismatch(3, length));
    EXPECT_EQ(error.to_string(),
              "Vector dimension mismatch: expected 3, got " + std::to_string(length));
  }
  EXPECT_EQ(SimHashError::invalid_byte_length(8, 7).to_string(),
            "Invalid SimHash byte length: expected 8, got 7");
}

TEST(SimHasher, HugeDimensionsFailAsValues) {
  const std::uint64_t limit = std::uint64_t{1} << 56;
  const SimHasherBuildError overflow = error_of(SimHasher::try_new_with_seed(limit, 42));
  EXPECT_EQ(overflow, SimHasherBuildError::allocation_size_overflow(limit));
  EXPECT_EQ(overflow.to_string(),
            "SimHasher allocation size overflows usize for dimension 72057594037927936");
  // 2^56 - 1 passes the size check; no machine holds 2^64 - 256 bytes.
  const SimHasherBuildError reserve = error_of(SimHasher::try_new_with_seed(limit - 1, 42));
  EXPECT_EQ(reserve, SimHasherBuildError::reserve_failed(18446744073709551360ull));
  EXPECT_EQ(reserve.to_string(),
            "failed to reserve 18446744073709551360 bytes for SimHasher projections");
}

TEST(OrderCode, InterleavesTheFourQuarters) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 0},
      {0x0000'0000'0000'0001, 0x0000'0000'0000'0001},
      {0x0000'0000'0000'8000, 0x1000'0000'0000'0000},
      {0x0000'0000'0001'0000, 0x0000'0000'0000'0002},
      {0x0000'0000'0000'FFFF, 0x1111'1111'1111'1111},
      {0x0000'0000'FFFF'0000, 0x2222'2222'2222'2222},
      {0x0000'FFFF'0000'0000, 0x4444'4444'4444'4444},
      {0xFFFF'0000'0000'0000, 0x8888'8888'8888'8888},
      {0x0123'4567'89AB'CDEF, 0x3500'350F'35F0'35FF},
      {0x8000'0000'0000'0000, 0x8000'0000'0000'0000},
      {0xFFFF'FFFF'FFFF'FFFF, 0xFFFF'FFFF'FFFF'FFFF},
  };
  for (const auto& [fingerprint, code] : cases) {
    EXPECT_EQ(order_code_from_simhash_bits(fingerprint), code) << std::hex << fingerprint;
  }
  // Every single bit lands on its own place: a bijection.
  std::uint64_t seen = 0;
  for (int q = 0; q < 4; ++q) {
    for (int j = 0; j < 16; ++j) {
      const std::uint64_t code = order_code_from_simhash_bits(std::uint64_t{1} << (16 * q + j));
      EXPECT_EQ(code, std::uint64_t{1} << (4 * j + q));
      seen |= code;
    }
  }
  EXPECT_EQ(seen, ~std::uint64_t{0});
}

// Random hyperplanes: two vectors at angle theta differ in a given bit with
// probability theta / pi.
TEST(SimHasher, MeanHammingDistanceFollowsTheAngle) {
  constexpr std::size_t kDimension = 128;
  constexpr int kPairs = 400;
  const SimHasher hasher = hasher_of(kDimension);
  auto rng = base::ChaCha12Rng::from_seed(2024);
  auto gaussian = [&] {
    const double u1 = (static_cast<double>(rng.next_u64() >> 11) + 1.0) * 0x1p-53;
    const double u2 = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  };
  for (const double theta : {0.25, 1.0, 2.0, 3.0}) {
    double total = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
      std::vector<double> u(kDimension), w(kDimension);
      for (auto& c : u) c = gaussian();
      for (auto& c : w) c = gaussian();
      double uu = 0, uw = 0;
      for (std::size_t j = 0; j < kDimension; ++j) uu += u[j] * u[j];
      for (auto& c : u) c /= std::sqrt(uu);
      for (std::size_t j = 0; j < kDimension; ++j) uw += u[j] * w[j];
      double ww = 0;
      for (std::size_t j = 0; j < kDimension; ++j) {
        w[j] -= uw * u[j];
        ww += w[j] * w[j];
      }
      std::vector<float> a(kDimension), b(kDimension);
      for (std::size_t j = 0; j < kDimension; ++j) {
        a[j] = static_cast<float>(u[j]);
        b[j] = static_cast<float>(std::cos(theta) * u[j] + std::sin(theta) * w[j] / std::sqrt(ww));
      }
      total += std::popcount(*hasher.hash_from_slice(a) ^ *hasher.hash_from_slice(b)) / 64.0;
    }
    EXPECT_NEAR(total / kPairs, theta / std::numbers::pi, 0.03) << theta;
  }
}

}  // namespace
}  // namespace quarn::db::search::vector
