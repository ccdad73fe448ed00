#include "base/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace quarn::base {
namespace {

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32(as_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(as_bytes("")), 0u);
  EXPECT_EQ(crc32(as_bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(Crc32, PiecesGiveTheSameValueAsOneCall) {
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const std::uint32_t whole = crc32(data);
  for (std::size_t cut : {0u, 1u, 3u, 500u, 999u, 1000u}) {
    Crc32 crc;
    crc.update(ByteView(data).first(cut));
    crc.update(ByteView(data).subspan(cut));
    EXPECT_EQ(crc.value(), whole) << cut;
  }
}

}  // namespace
}  // namespace quarn::base
