#include "base/random.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "base/chacha.h"
#include "base/pcg32.h"
#include "base/xoroshiro.h"

namespace quarn::base {
namespace {

// Hands out scripted words, so a test controls every draw.
class ScriptedSource {
 public:
  explicit ScriptedSource(std::vector<std::uint64_t> words) : words_(words.begin(), words.end()) {}
  std::uint64_t next_u64() { return take(); }
  std::uint32_t next_u32() { return static_cast<std::uint32_t>(take()); }
  std::size_t left() const { return words_.size(); }

 private:
  std::uint64_t take() {
    if (words_.empty()) ADD_FAILURE() << "more draws than scripted";
    if (words_.empty()) return 0;
    const std::uint64_t w = words_.front();
    words_.pop_front();
    return w;
  }
  std::deque<std::uint64_t> words_;
};

// Expected outputs from a direct transcription of the published reference
// algorithms (SplitMix64, xoroshiro128++).
TEST(SplitMix64, ReferenceOutputs) {
  SplitMix64 mix(0);
  EXPECT_EQ(mix.next_u64(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(mix.next_u64(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(mix.next_u64(), 0x06c45d188009454fULL);
}

TEST(Xoroshiro128PlusPlus, ReferenceOutputs) {
  struct Case {
    std::uint64_t seed;
    std::uint64_t s0, s1;
    std::array<std::uint64_t, 5> outputs;
  };
  const Case cases[] = {
      {0, 0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL,
       {0x6f68e1e7e2646ee1ULL, 0xbf971b7f454094adULL, 0x48f2de556f30de38ULL,
        0x6ea7c59f89bbfc75ULL, 0x765437c08f02e2f5ULL}},
      {42, 0xbdd732262feb6e95ULL, 0x28efe333b266f103ULL,
       {0xe88af6caef1d3c23ULL, 0x54a303b2a5a54931ULL, 0xf370812ccd646345ULL,
        0x345839c63f9abb35ULL, 0x57c3b20e1a93eb7fULL}},
      {UINT64_MAX, 0xe4d971771b652c20ULL, 0xe99ff867dbf682c9ULL,
       {0xb897602e7938c912ULL, 0x92ac733c00c69e74ULL, 0x79077f68c57fd4f5ULL,
        0xc2236f3f6278b151ULL, 0x157f5de82353f0d1ULL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    auto rng = Xoroshiro128PlusPlus::from_seed(c.seed);
    EXPECT_EQ(rng.state(), std::make_pair(c.s0, c.s1));
    for (std::uint64_t expected : c.outputs) EXPECT_EQ(rng.next_u64(), expected);
  }
  Xoroshiro128PlusPlus small(1, 2);
  EXPECT_EQ(small.next_u64(), 0x60001u);  // rotl(1 + 2, 17) + 1
  EXPECT_EQ(small.next_u64(), 0x260c000660007ULL);
  EXPECT_EQ(small.next_u32(), 0x718606d3u);  // low half of 0x180acc04718606d3
  EXPECT_THROW(Xoroshiro128PlusPlus(0, 0), ProgramFault);
}

TEST(Pcg32SeedExpansion, ReferenceWords) {
  EXPECT_EQ(pcg32_expand_seed(0),
            (std::array<std::uint32_t, 8>{0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06,
                                          0xe3a3d0d0, 0x67e71733, 0x72ea9bf2, 0xfe7d8ad7}));
  EXPECT_EQ(pcg32_expand_seed(1),
            (std::array<std::uint32_t, 8>{0x721dd8ea, 0x4e10265d, 0xf83b9c89, 0x2e78ce42,
                                          0xda03d3ba, 0xc2d29799, 0xac560212, 0x1bfb6673}));
  EXPECT_EQ(pcg32_expand_seed(0xdeadbeef),
            (std::array<std::uint32_t, 8>{0xc61ca12d, 0x00784330, 0xbae63483, 0xdb947f58,
                                          0x3e8e1f28, 0xf1967ba2, 0xd2422072, 0x820741e4}));
}

// RFC 8439, section 2.3.2: key 00 01 .. 1f, block count 1, nonce
// 00:00:00:09:00:00:00:4a:00:00:00:00. In the 64-bit counter / 64-bit stream
// layout the first nonce word is the counter's high word.
TEST(ChaCha, Rfc8439BlockFunction) {
  ChaChaKey key;
  for (std::uint32_t i = 0; i < 8; ++i) {
    key[i] = (4 * i) | ((4 * i + 1) << 8) | ((4 * i + 2) << 16) | ((4 * i + 3) << 24);
  }
  const ChaChaBlock expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(chacha_block(key, 0x0900000000000001ULL, 0x4a000000, 20), expected);
}

// The counter is 64 bits: counting past 2^32 carries into word 13. Expected
// words from a direct transcription of the block function.
TEST(ChaCha, CounterCarriesIntoTheHighWord) {
  const ChaChaKey key = pcg32_expand_seed(5);
  const ChaChaBlock at_2_32 = chacha_block(key, 0x100000000ULL, 3, 12);
  EXPECT_EQ((std::array<std::uint32_t, 4>{at_2_32[0], at_2_32[1], at_2_32[2], at_2_32[3]}),
            (std::array<std::uint32_t, 4>{0xcad80e32, 0x2e0e2dcf, 0x304f90da, 0x2a791853}));
  std::array<std::uint32_t, 32> two{};
  chacha_blocks(key, 0xffffffffULL, 3, 12, two.data(), 2);
  EXPECT_EQ(two[0], 0x19dab12eu);
  EXPECT_EQ(two[16], 0xcad80e32u);
}

// Seeded generators: the PCG32-expanded key, counter from 0, stream 0; words
// in block order with none skipped. Words 63..65 cross the generator's
// four-block buffer.
TEST(ChaChaRng, SeededWordStreams) {
  struct Case {
    int rounds;
    std::array<std::uint32_t, 4> first;
    std::array<std::uint32_t, 3> w63_to_65;
  };
  const Case cases[] = {
      {8, {0xa79a3b6c, 0xb585f767, 0xbad8c037, 0x7746a55f}, {0x57a1550c, 0xd39cb892, 0x66bbd30e}},
      {12, {0xcd2c6f7f, 0xbb2a3fb2, 0x8e27697b, 0xc6017c94}, {0xfa202be2, 0x4c0bcc72, 0xeadd98ee}},
      {20, {0x81f5f7b2, 0x063cded6, 0x6efd22a8, 0xfb65827e}, {0xea85273b, 0x1fdeae1a, 0x72955f1a}},
  };
  auto check = [](auto rng, const Case& c) {
    SCOPED_TRACE(c.rounds);
    std::vector<std::uint32_t> words;
    for (int i = 0; i < 66; ++i) words.push_back(rng.next_u32());
    EXPECT_EQ((std::array<std::uint32_t, 4>{words[0], words[1], words[2], words[3]}), c.first);
    EXPECT_EQ((std::array<std::uint32_t, 3>{words[63], words[64], words[65]}), c.w63_to_65);
  };
  check(ChaCha8Rng::from_seed(0), cases[0]);
  check(ChaCha12Rng::from_seed(0), cases[1]);
  check(ChaCha20Rng::from_seed(0), cases[2]);
}

TEST(ChaChaRng, SixtyFourBitDrawsTakeTwoWordsLowFirst) {
  auto rng = ChaCha12Rng::from_seed(0);
  EXPECT_EQ(rng.next_u64(), 0xbb2a3fb2cd2c6f7fULL);  // words 0 and 1
  for (int i = 2; i < 62; i += 2) (void)rng.next_u64();
  (void)rng.next_u32();  // word 62
  // Words 63 and 64, across the buffer boundary.
  EXPECT_EQ(rng.next_u64(), 0x4c0bcc72fa202be2ULL);
}

TEST(Uniform, ExactDrawRejectsTheBiasedZone) {
  // n = 3: 2^64 mod 3 = 1, so a first draw whose low product half is 0 is
  // drawn again.
  ScriptedSource source({0, std::uint64_t{1} << 63});
  EXPECT_EQ(uniform_u64_below(source, 3), 1u);
  EXPECT_EQ(source.left(), 0u);

  ScriptedSource source32({0, 0x80000000u});
  EXPECT_EQ(uniform_u32_below(source32, 3), 1u);
  EXPECT_EQ(source32.left(), 0u);
}

TEST(Uniform, CanonDrawTakesASecondWordOnlyNearTheEdge) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> draws;
    std::uint64_t n;
    std::uint64_t result;
  };
  const Case cases[] = {
      {"low half clear of the edge", {0x5555555555555556ULL}, 3, 1},
      {"second draw carries", {0x5555555555555555ULL, std::uint64_t{1} << 63}, 3, 1},
      {"second draw does not carry", {0x5555555555555555ULL, 0}, 3, 0},
      {"range of one", {UINT64_MAX}, 1, 0},
      {"largest draw and range", {UINT64_MAX}, UINT64_MAX, UINT64_MAX - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(c.draws);
    EXPECT_EQ(canon_u64_below(source, c.n), c.result);
    EXPECT_EQ(source.left(), 0u);
  }
  ScriptedSource source32({0x55555555u, 0x80000000u});
  EXPECT_EQ(canon_u32_below(source32, 3), 1u);
  EXPECT_EQ(source32.left(), 0u);
}

TEST(Uniform, EmptyRangeIsAProgramFault) {
  auto rng = Xoroshiro128PlusPlus::from_seed(1);
  EXPECT_THROW((void)uniform_u64_below(rng, 0), ProgramFault);
  EXPECT_THROW((void)canon_u64_below(rng, 0), ProgramFault);
}

TEST(Uniform, DrawsCoverTheRangeEvenly) {
  auto rng = Xoroshiro128PlusPlus::from_seed(7);
  std::array<int, 10> exact{}, canon{}, small{};
  constexpr int kDraws = 100000;
  for (int i = 0; i < kDraws; ++i) {
    ++exact[uniform_u64_below(rng, 10)];
    ++canon[canon_u64_below(rng, 10)];
    ++small[uniform_u32_below(rng, 10)];
  }
  for (int k = 0; k < 10; ++k) {
    // Mean 10000, standard deviation about 95.
    EXPECT_NEAR(exact[k], kDraws / 10, 600) << k;
    EXPECT_NEAR(canon[k], kDraws / 10, 600) << k;
    EXPECT_NEAR(small[k], kDraws / 10, 600) << k;
  }
}

TEST(Uniform, UnitIntervalEnds) {
  ScriptedSource zeros({0, 0});
  EXPECT_EQ(unit_f64(zeros), 0.0);
  EXPECT_EQ(unit_f32(zeros), 0.0f);
  ScriptedSource ones({UINT64_MAX, UINT64_MAX});
  EXPECT_EQ(unit_f64(ones), 1.0 - 0x1p-53);
  EXPECT_EQ(unit_f32(ones), 1.0f - 0x1p-24f);
}

}  // namespace
}  // namespace quarn::base
