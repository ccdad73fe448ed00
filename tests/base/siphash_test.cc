#include "base/siphash.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace quarn::base {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

struct Vector {
  std::size_t length;
  std::uint64_t hash;
};

// Zero key over the bytes 0, 1, ..., n - 1; from CPython 3.11's bytes hash
// with PYTHONHASHSEED=0 (SipHash-1-3, zero key); n = 0 from the reference
// algorithm, since CPython hashes empty input to 0.
constexpr Vector kZeroKeyVectors[] = {
    {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},
    {3, 0x4d4c9a4a8ef6e0adULL},  {4, 0x7cc43f98813e4dbdULL},  {5, 0x5abe2169dff36275ULL},
    {6, 0xe3c25f87624f1cdbULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
    {9, 0x75927f9d95124362ULL},  {10, 0xaf9f77a65ab51a1dULL}, {11, 0xfe64ce8b6617fcffULL},
    {12, 0xa6baf4fb0f9fe1c2ULL}, {13, 0xa0cf3211850f8e0dULL}, {14, 0x7f86049379fbfe67ULL},
    {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL}, {17, 0x4883c49a2c009c1dULL},
    {18, 0xadc2c0b63044067dULL}, {19, 0x091f4a3329f87d19ULL}, {20, 0x639e355ae68c0100ULL},
    {21, 0xb17bef2cb5213239ULL}, {22, 0xf8aeb1066236ccfeULL}, {23, 0x37332b1389daa4ffULL},
    {24, 0x31185a47af932f3aULL}, {25, 0xebf352e82ae23e2fULL}, {26, 0xed36ff242fe478b2ULL},
    {27, 0x2454d97d299299dfULL}, {28, 0x8cd57fe8130d0ac7ULL}, {29, 0xbe98eb2faf0a0e85ULL},
    {30, 0xd427c34ee09470c6ULL}, {31, 0x169739443111d49bULL}, {32, 0x31ef8061c910629bULL},
    {33, 0x7fb71d24dfa4c9f6ULL}, {34, 0x92771f49e836d389ULL}, {35, 0x3c393cf6f0853bc3ULL},
    {36, 0xac77921fcc642bd3ULL}, {37, 0x422a9751192ff266ULL}, {38, 0xc680ae8a8c584ddfULL},
    {39, 0x6c76b6d34bb6d26bULL}, {40, 0x95bc321ab41d8206ULL}, {41, 0x908a3a97a6d37669ULL},
    {42, 0xfcaf3c64874dd0b4ULL}, {43, 0xf689479b32b84a44ULL}, {44, 0xd857641079efd1fdULL},
    {45, 0x8b581578722633f7ULL}, {46, 0x83cb09d35ea7bcd4ULL}, {47, 0x8485f7f5ae725a0dULL},
    {48, 0xfe1f2445ba50237fULL}, {49, 0x23cece041d7866b0ULL}, {50, 0x416687480b336c09ULL},
    {51, 0xf15960da7e7f3892ULL}, {52, 0xded6177b9826835aULL}, {53, 0xf80dae51668be6beULL},
    {54, 0x17ecc6ee6647df18ULL}, {55, 0x5220d642b4a52110ULL}, {56, 0xa4f0cf4ba4adc016ULL},
    {57, 0xe5125bb26d1f2976ULL}, {58, 0x851b0e75f580d256ULL}, {59, 0x12605250a37e39acULL},
    {60, 0xd95a713568daebf1ULL}, {61, 0xcdcf4a42ec0dd605ULL}, {62, 0xa5c708712b617164ULL},
    {63, 0x385d3e39e5f37359ULL}, {64, 0x75e05fd5bbc870c6ULL},
};

TEST(SipHash13, ZeroKeyVectors) {
  for (const Vector& v : kZeroKeyVectors) {
    EXPECT_EQ(siphash13(counting_bytes(v.length)), v.hash) << v.length;
  }
  // A text followed by one 0xFF byte, as stored hashes of texts are formed.
  EXPECT_EQ(siphash13(as_bytes("abc\xff")), 0xef09e0f4895a251dULL);
}

// Key and hashes from CPython 3.11 with PYTHONHASHSEED=1, whose SipHash key is
// the first 16 bytes of its seeded secret; data byte i is (7 * i + 3) mod 256.
TEST(SipHash13, KeyedVectors) {
  constexpr std::array<std::uint8_t, 16> kKeyBytes = {0x29, 0x23, 0xbe, 0x84, 0xe1, 0x6c,
                                                      0xd6, 0xae, 0x52, 0x90, 0x49, 0xf1,
                                                      0xf1, 0xbb, 0xe9, 0xeb};
  const SipKey key = SipKey::from_bytes(kKeyBytes);
  EXPECT_EQ(key.k0, 0xaed66ce184be2329ULL);
  EXPECT_EQ(key.k1, 0xebe9bbf1f1499052ULL);
  constexpr Vector kVectors[] = {
      {1, 0x9243a0bed771da38ULL},  {7, 0xa43f46106d9ee69eULL},  {8, 0x6c51eb30d2c47d84ULL},
      {9, 0x929e7bc2d914a9f1ULL},  {15, 0xedd0edafe288ba9bULL}, {16, 0xdc0e2d5ecce30f8dULL},
      {31, 0x6def6206a11a38a0ULL}, {63, 0x825679fab67db983ULL}, {64, 0x2741e4bf15df85b6ULL},
      {100, 0xea3f9d9bf502529dULL},
  };
  for (const Vector& v : kVectors) {
    std::vector<std::uint8_t> data(v.length);
    for (std::size_t i = 0; i < v.length; ++i) data[i] = static_cast<std::uint8_t>(7 * i + 3);
    EXPECT_EQ(siphash13(data, key), v.hash) << v.length;
  }
}

TEST(SipHash13, StreamingMatchesOneShotForEverySplit) {
  const auto data = counting_bytes(64);
  for (std::size_t length : {0u, 5u, 8u, 13u, 64u}) {
    const ByteView input = ByteView(data).first(length);
    const std::uint64_t expected = siphash13(input);
    for (std::size_t a = 0; a <= length; ++a) {
      for (std::size_t b = a; b <= length; ++b) {
        SipHash13 h;
        h.update(input.first(a));
        h.update(input.subspan(a, b - a));
        h.update(input.subspan(b));
        ASSERT_EQ(h.finish(), expected) << length << " " << a << " " << b;
      }
    }
  }
  // finish() leaves the state alone: more input may follow.
  SipHash13 h;
  h.update(as_bytes("abc"));
  EXPECT_EQ(h.finish(), siphash13(as_bytes("abc")));
  h.update_u8(0xFF);
  EXPECT_EQ(h.finish(), 0xef09e0f4895a251dULL);
}

}  // namespace
}  // namespace quarn::base
