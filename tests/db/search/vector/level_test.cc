#include "db/search/vector/level.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "base/chacha.h"
#include "search/vector/simhash_oracle.inc"

namespace quarn::db::search::vector {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kDefaultMl = std::bit_cast<float>(std::uint32_t{0x3EB8AA3B});

// Yields the given words in turn and counts them.
struct FixedWords {
  std::vector<std::uint32_t> words;
  std::size_t used = 0;
  std::uint32_t next_u32() { return words.at(used++); }
  std::uint64_t next_u64() {
    const std::uint64_t low = next_u32();
    return (std::uint64_t{next_u32()} << 32) | low;
  }
};

TEST(LayerSelector, LevelsOfFixedWords) {
  struct Case {
    std::uint32_t word;
    float ml;
    std::uint16_t level;
  };
  const std::vector<Case> cases = {
      {0, kDefaultMl, 31},
      {255, kDefaultMl, 31},
      {0, 0.5f, 43},
      {0, 1.0f, 63},
      {1u << 29, kDefaultMl, 0},  // u = 0.125
      {1u << 27, kDefaultMl, 1},  // u = 1/32
      {256, kDefaultMl, 6},       // u = 2^-24
      {0xFFFFFFFF, kDefaultMl, 0},
      {0, 0.0f, 31},
      {0, -1.0f, 31},
      {0, kNaN, 31},
      {0, kInf, 31},
      {0, -kInf, 31},
      {0, std::numeric_limits<float>::denorm_min(), 0},  // a valid, tiny ml
      {0, std::numeric_limits<float>::max(), 0},         // the product overflows
      {1u << 27, 1e30f, 63},
  };
  for (const Case& c : cases) {
    FixedWords words{{c.word}};
    EXPECT_EQ(LayerSelector::select(c.ml, words), c.level) << c.word << " ml " << c.ml;
    EXPECT_EQ(words.used, 1u);
    EXPECT_EQ(level_from_word(c.word, c.ml), c.level);
  }
}

TEST(LayerSelector, LevelsFollowTheGeometricLaw) {
  constexpr int kDraws = 1'000'000;
  auto rng = base::ChaCha12Rng::from_seed(7);
  std::array<int, 64> at_least{};
  for (int i = 0; i < kDraws; ++i) {
    const std::uint16_t level = LayerSelector::select(kDefaultMl, rng);
    ASSERT_LE(level, 31);
    for (int l = 0; l <= level; ++l) ++at_least[l];
  }
  EXPECT_EQ(at_least[0], kDraws);
  for (int l = 1; l <= 4; ++l) {
    const double p = std::pow(16.0, -l);
    const double expected = kDraws * p;
    const double sigma = std::sqrt(kDraws * p * (1 - p));
    EXPECT_NEAR(at_least[l], expected, 5 * sigma + 1) << "level " << l;
  }
}

TEST(LayerSelector, TheThreadGeneratorGivesValidLevels) {
  std::array<int, 64> counts{};
  for (int i = 0; i < 50'000; ++i) ++counts[LayerSelector::select(kDefaultMl)];
  EXPECT_GT(counts[0], 40'000);
  EXPECT_GT(counts[1], 1'000);  // about 2,930
  // Past the 64 KiB rekeying the draws go on.
  int high = 0;
  for (int i = 0; i < 50'000; ++i) high += LayerSelector::select(1.0f) >= 1 ? 1 : 0;
  EXPECT_NEAR(high, 50'000 / std::numbers::e, 1'000);  // P(level >= 1) = 1/e with ml 1
}

struct LevelRow {
  std::uint64_t index_id, generation, entity_id;
  const char* tenant;
  std::size_t tenant_length;
  std::uint32_t ml_bits;
  std::uint64_t seed;
  std::uint32_t word;
  std::uint16_t level;
};

TEST(DeterministicLayer, MatchesTheIndependentOracle) {
  const std::vector<LevelRow> rows = {QUARN_DETERMINISTIC_LEVEL_ORACLE};
  ASSERT_GE(rows.size(), 14u);
  for (const LevelRow& row : rows) {
    std::optional<base::ByteView> tenant;
    if (row.tenant != nullptr) {
      tenant = base::ByteView(reinterpret_cast<const std::uint8_t*>(row.tenant), row.tenant_length);
    }
    const float ml = std::bit_cast<float>(row.ml_bits);
    EXPECT_EQ(deterministic_layer_from_parts(row.index_id, row.generation, row.entity_id, tenant,
                                             ml),
              row.level)
        << row.entity_id;
    // The level is the live level of the block's first word.
    EXPECT_EQ(base::chacha_block(base::pcg32_expand_seed(row.seed), 0, 0, 12)[0], row.word);
    EXPECT_EQ(level_from_word(row.word, ml), row.level);
  }
}

struct SessionCall {
  char kind;
  float probability;
  std::uint64_t count;
};

struct SessionRow {
  std::uint64_t seed;
  std::array<std::uint64_t, 12> results;
};

TEST(SearchSession, DrawsMatchTheIndependentOracle) {
  const std::vector<SessionCall> calls = {QUARN_SESSION_CALLS};
  const std::vector<SessionRow> rows = {QUARN_SESSION_ORACLE};
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(SearchSession::query_seed(0x0123456789ABCDEFull, 1234, 100),
            QUARN_SESSION_QUERY_SEED);
  EXPECT_EQ(SearchSession::query_seed(std::nullopt, 1234, 100), 0u);
  for (const SessionRow& row : rows) {
    // Two sessions of one seed make the same draws.
    for (int copy = 0; copy < 2; ++copy) {
      SearchSession session(row.seed);
      for (std::size_t i = 0; i < calls.size(); ++i) {
        const SessionCall& call = calls[i];
        const std::uint64_t got =
            call.kind == 's' ? (session.should_sample(call.probability) ? 1 : 0)
                             : session.choose_index(call.count).value();
        EXPECT_EQ(got, row.results[i]) << "seed " << row.seed << " call " << i;
      }
    }
  }
}

TEST(SearchSession, CallsWithoutADrawLeaveTheGeneratorUnmade) {
  SearchSession session(42);
  EXPECT_TRUE(session.should_sample(1.0f));
  EXPECT_TRUE(session.should_sample(kInf));
  EXPECT_FALSE(session.should_sample(0.0f));
  EXPECT_FALSE(session.should_sample(-0.5f));
  EXPECT_EQ(session.choose_index(0), std::nullopt);
  EXPECT_FALSE(session.has_generator());
  EXPECT_FALSE(session.should_sample(kNaN));  // draws, and is false
  EXPECT_TRUE(session.has_generator());
}

// The words choose_index consumes, seen through the next call: with n =
// 2^31 the result is the next word >> 1, with n = 2^63 the next 64-bit
// draw >> 1, and powers of two never take the correction draw.
TEST(SearchSession, ChooseIndexWordCounts) {
  struct Case {
    std::vector<std::size_t> before;
    std::size_t words;
  };
  const std::size_t big = (std::size_t{1} << 32) + 5;
  const std::vector<Case> cases = {
      {{1}, 1},
      {{1, 1, 1}, 3},
      {{1u << 20}, 1},
      {{std::size_t{1} << 40}, 2},
      {{big}, 2},  // this seed's first draw takes no correction
  };
  for (const Case& c : cases) {
    SearchSession session(42);
    for (const std::size_t n : c.before) (void)session.choose_index(n);
    auto reference = base::ChaCha12Rng::from_seed(42);
    for (std::size_t i = 0; i < c.words; ++i) (void)reference.next_u32();
    const std::uint32_t next = reference.next_u32();
    EXPECT_EQ(session.choose_index(std::size_t{1} << 31), next >> 1) << c.words;
    const std::uint64_t next64 = reference.next_u64();
    EXPECT_EQ(session.choose_index(std::size_t{1} << 63), next64 >> 1);
  }
  // choose_index(1) is always 0.
  SearchSession session(7);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(session.choose_index(1), 0u);
}

TEST(SearchSession, ChooseIndexStaysBelowN) {
  SearchSession session(99);
  for (const std::size_t n : {2u, 3u, 7u, 1000u, 4294967295u}) {
    for (int i = 0; i < 2000; ++i) EXPECT_LT(session.choose_index(n).value(), n);
  }
  const std::size_t big = (std::size_t{1} << 63) + 3;
  for (int i = 0; i < 2000; ++i) EXPECT_LT(session.choose_index(big).value(), big);
}

}  // namespace
}  // namespace quarn::db::search::vector
