#include "base/ulid.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "base/xoroshiro.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::base {
namespace {

using namespace std::chrono_literals;

// Values cross-checked with a direct Crockford base32 transcription.
TEST(Ulid, TextForm) {
  struct Case {
    std::string_view text;
    std::uint64_t high, low;
  };
  const Case cases[] = {
      {"00000000000000000000000000", 0, 0},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", 0x01563e3ab5d3d676ULL, 0x4c61efb99302bd5bULL},
      {"01ARYZ6S4128T5CY4TQKFF04HM", 0x01563df364811234ULL, 0x56789abcdef01234ULL},
      {"7ZZZZZZZZZZZZZZZZZZZZZZZZZ", UINT64_MAX, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Ulid ulid(c.high, c.low);
    EXPECT_EQ(ulid.to_string(), c.text);
    EXPECT_EQ(Ulid::parse(c.text), ulid);
    EXPECT_EQ(Ulid::from_bytes(ulid.to_bytes()), ulid);
  }
  EXPECT_EQ(Ulid(0x01563e3ab5d3d676ULL, 0).timestamp_ms(), 1469922850259u);
  EXPECT_EQ(Ulid::parse("01arz3ndektsv4rrffq69g5fav"), Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV"));
}

TEST(Ulid, ParseErrors) {
  struct Case {
    std::string_view text;
    UlidError error;
  };
  const Case cases[] = {
      {"", UlidError::InvalidLength},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA", UlidError::InvalidLength},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAVX", UlidError::InvalidLength},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAI", UlidError::InvalidCharacter},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAU", UlidError::InvalidCharacter},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA-", UlidError::InvalidCharacter},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA\xC3", UlidError::InvalidCharacter},
      {"80000000000000000000000000", UlidError::ValueTooLarge},
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZZ", UlidError::ValueTooLarge},
  };
  for (const Case& c : cases) {
    auto parsed = Ulid::parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// The random part comes from two 64-bit draws: the first gives bits 0..63,
// the low 16 bits of the second bits 64..79.
TEST(Ulid, GenerateLayout) {
  auto rng = Xoroshiro128PlusPlus::from_seed(0);
  const Ulid ulid = Ulid::generate(0, rng);
  EXPECT_EQ(ulid.timestamp_ms(), 0u);
  EXPECT_EQ(ulid.low(), 0x6f68e1e7e2646ee1ULL);
  EXPECT_EQ(ulid.high(), 0x94adULL);  // low 16 bits of 0xbf971b7f454094ad

  // Milliseconds beyond 48 bits wrap.
  EXPECT_EQ(Ulid::from_parts((std::uint64_t{1} << 48) + 5, 0, 0).timestamp_ms(), 5u);
}

TEST(UlidGenerator, StrictlyIncreasingWithinAMillisecondAndAcrossClockSteps) {
  auto rng = Xoroshiro128PlusPlus::from_seed(3);
  UlidGenerator gen;
  const SystemTime t0 = SystemTime{} + 1700000000000ms;
  std::vector<Ulid> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(*gen.next(t0, rng));
  ids.push_back(*gen.next(t0 - 1s, rng));     // clock stepped back
  ids.push_back(*gen.next(t0 + 1ms, rng));    // next millisecond: fresh random bits
  for (std::size_t i = 1; i < ids.size(); ++i) {
    EXPECT_LT(ids[i - 1], ids[i]) << i;
    EXPECT_LT(ids[i - 1].to_string(), ids[i].to_string()) << i;
  }
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(ids[i].timestamp_ms(), 1700000000000u);
    EXPECT_EQ(ids[i].low(), ids[i - 1].low() + 1);
  }
  EXPECT_EQ(ids[6].timestamp_ms(), 1700000000001u);
}

class FixedSource {
 public:
  explicit FixedSource(std::uint64_t word) : word_(word) {}
  std::uint64_t next_u64() { return word_; }
  std::uint32_t next_u32() { return static_cast<std::uint32_t>(word_); }

 private:
  std::uint64_t word_;
};

TEST(UlidGenerator, OverflowWithinAMillisecondIsAnError) {
  FixedSource all_ones(UINT64_MAX);
  UlidGenerator gen;
  const Ulid first = *gen.next(std::uint64_t{10}, all_ones);
  EXPECT_EQ(first.to_string().substr(10), "ZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(error_of(gen.next(std::uint64_t{10}, all_ones)), UlidError::MonotonicOverflow);
  // A later millisecond starts over.
  EXPECT_TRUE(gen.next(std::uint64_t{11}, all_ones));

}

class TwoWords {
 public:
  TwoWords(std::uint64_t first, std::uint64_t second) : words_{first, second} {}
  std::uint64_t next_u64() { return words_.at(used_++); }
  std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64()); }

 private:
  std::array<std::uint64_t, 2> words_;
  std::size_t used_ = 0;
};

TEST(UlidGenerator, IncrementCarriesIntoTheHighRandomBits) {
  TwoWords source(UINT64_MAX, 0);
  UlidGenerator gen;
  const Ulid before = *gen.next(std::uint64_t{20}, source);
  EXPECT_EQ(before.low(), UINT64_MAX);
  EXPECT_EQ(before.high() & Ulid::kRandomHighMask, 0u);
  const Ulid after = *gen.next(std::uint64_t{20}, source);  // draws nothing
  EXPECT_EQ(after.low(), 0u);
  EXPECT_EQ(after.high() & Ulid::kRandomHighMask, 1u);
  EXPECT_EQ(after.timestamp_ms(), 20u);
}

TEST(UlidGenerator, TimeBeforeTheEpochIsAnError) {
  auto rng = Xoroshiro128PlusPlus::from_seed(1);
  UlidGenerator gen;
  EXPECT_EQ(error_of(gen.next(SystemTime{} - 1ms, rng)), UlidError::BeforeEpoch);
  EXPECT_EQ(gen.next(SystemTime{}, rng)->timestamp_ms(), 0u);
}

}  // namespace
}  // namespace quarn::base
