#include "base/uuid.h"

#include <gtest/gtest.h>

#include "base/xoroshiro.h"

namespace quarn::base {
namespace {

Uuid::ByteArray counting_bytes() {
  Uuid::ByteArray bytes;
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Expected texts from Python's uuid module.
TEST(Uuid, TextFormAndVersionBits) {
  const Uuid plain(counting_bytes());
  EXPECT_EQ(plain.to_string(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  const Uuid v4 = Uuid::v4_from_bytes(counting_bytes());
  EXPECT_EQ(v4.to_string(), "00010203-0405-4607-8809-0a0b0c0d0e0f");
  EXPECT_EQ(v4.version(), 4);
  EXPECT_EQ(Uuid::parse(v4.to_string()), v4);
  EXPECT_EQ(Uuid::parse("00010203-0405-4607-8809-0A0B0C0D0E0F"), v4);
  EXPECT_EQ(Uuid::from_u64_pair(v4.high(), v4.low()), v4);
  EXPECT_EQ(v4.high(), 0x0001020304054607ULL);
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

// Bytes 0..7 are the first draw little-endian, bytes 8..15 the second.
TEST(Uuid, V4FromARandomSource) {
  auto rng = Xoroshiro128PlusPlus::from_seed(0);
  const Uuid id = Uuid::v4(rng);
  // Draws 0x6f68e1e7e2646ee1 and 0xbf971b7f454094ad.
  EXPECT_EQ(id.to_string(), "e16e64e2-e7e1-486f-ad94-40457f1b97bf");
  EXPECT_EQ(id.version(), 4);
  EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
}

TEST(Uuid, ParseErrors) {
  struct Case {
    std::string_view text;
    UuidError error;
  };
  const Case cases[] = {
      {"", UuidError::InvalidLength},
      {"00010203-0405-4607-8809-0a0b0c0d0e0", UuidError::InvalidLength},
      {"00010203-0405-4607-8809-0a0b0c0d0e0f0", UuidError::InvalidLength},
      {"000102030405460788090a0b0c0d0e0f", UuidError::InvalidLength},
      {"{00010203-0405-4607-8809-0a0b0c0d0e}", UuidError::InvalidCharacter},
      {"00010203-0405-4607-8809+0a0b0c0d0e0f", UuidError::InvalidCharacter},
      {"0001020-30405-4607-8809-0a0b0c0d0e0f", UuidError::InvalidCharacter},
      {"00010203-0405-4607-8809-0a0b0c0d0e0g", UuidError::InvalidCharacter},
  };
  for (const Case& c : cases) {
    auto parsed = Uuid::parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quarn::base
