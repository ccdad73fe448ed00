#include "base/bytes.h"

#include <gtest/gtest.h>

#include "base/program_fault.h"

namespace quarn::base {
namespace {

TEST(Bytes, SlicesShareTheBufferAndCompareByContent) {
  Bytes all = Bytes::from_string("abcdef");
  Bytes mid = all.slice(2, 3);
  EXPECT_EQ(mid.as_string_view(), "cde");
  EXPECT_EQ(mid.data(), all.data() + 2);
  EXPECT_EQ(mid, Bytes::from_string("cde"));
  EXPECT_EQ(all.slice_from(6).size(), 0u);
  EXPECT_LT(Bytes::from_string("ab"), Bytes::from_string("b"));
  EXPECT_LT(Bytes::from_string("a"), Bytes::from_string("a\xff"));
  EXPECT_GT(Bytes::from_string("\xff"), Bytes::from_string("\x01"));  // unsigned order
}

TEST(Bytes, SliceOutOfRangeIsAProgramFault) {
  Bytes all = Bytes::from_string("abc");
  EXPECT_THROW((void)all.slice(2, 2), ProgramFault);
  EXPECT_THROW((void)all.slice(4, 0), ProgramFault);
  EXPECT_THROW((void)all.slice_from(4), ProgramFault);
}

}  // namespace
}  // namespace quarn::base
