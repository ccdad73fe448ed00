#include "orvane/common/file_slice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "base/program_fault.h"

namespace orvane {
namespace {

using quarn::base::ProgramFault;
using ::testing::ElementsAre;

std::vector<std::uint8_t> iota(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::iota(out.begin(), out.end(), std::uint8_t{0});
  return out;
}

std::vector<std::uint8_t> read_all(const FileSlice& slice) {
  auto bytes = slice.read_bytes();
  EXPECT_TRUE(bytes.has_value());
  return {bytes->as_slice().begin(), bytes->as_slice().end()};
}

std::string fault_text(const auto& call) {
  try {
    call();
  } catch (const ProgramFault& fault) {
    return fault.what();
  }
  return "no fault";
}

TEST(OwnedBytes, SubViewsShareTheBufferAndAdvance) {
  OwnedBytes bytes(iota(6));
  OwnedBytes middle = bytes.slice({1, 4});
  EXPECT_EQ(middle.data(), bytes.data() + 1);
  EXPECT_THAT(middle.as_slice(), ElementsAre(1, 2, 3));

  auto [left, right] = OwnedBytes(bytes).split(2);
  EXPECT_THAT(left.as_slice(), ElementsAre(0, 1));
  EXPECT_THAT(right.as_slice(), ElementsAre(2, 3, 4, 5));

  std::uint8_t out[4];
  EXPECT_EQ(right.read(out), 4u);
  EXPECT_EQ(right.read(out), 0u);
  EXPECT_TRUE(right.is_empty());

  bytes.advance(5);
  EXPECT_THAT(bytes.as_slice(), ElementsAre(5));
}

TEST(OwnedBytes, SharesABaseBytesBufferWithoutCopying) {
  auto base = quarn::base::Bytes::from_string("abc");
  OwnedBytes bytes(base);
  EXPECT_EQ(bytes.data(), base.data());
  EXPECT_EQ(bytes.len(), 3u);
}

TEST(OwnedBytes, DebugTextShowsTenBytesAndTheLength) {
  EXPECT_EQ(OwnedBytes(std::vector<std::uint8_t>{1, 2, 3}).debug(), "OwnedBytes([1, 2, 3], len=3)");
  EXPECT_EQ(OwnedBytes(iota(20)).debug(), "OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=20)");
  EXPECT_EQ(OwnedBytes::empty().debug(), "OwnedBytes([], len=0)");
}

TEST(OwnedBytes, OutOfRangeSplitsAndAdvancesAreProgramFaults) {
  OwnedBytes bytes(iota(3));
  EXPECT_EQ(fault_text([&] { (void)OwnedBytes(bytes).split(4); }), "mid > len");
  EXPECT_EQ(fault_text([&] { bytes.advance(4); }), "mid > len");
  EXPECT_THROW((void)bytes.slice({2, 1}), ProgramFault);
  EXPECT_THROW((void)bytes.slice({0, 4}), ProgramFault);
}

TEST(FileSlice, EmptySliceFormsSucceed) {
  FileSlice empty = FileSlice::empty();
  EXPECT_EQ(empty.num_bytes(), 0u);
  EXPECT_TRUE(read_all(empty).empty());
  EXPECT_EQ(empty.slice_to(0).num_bytes(), 0u);
  EXPECT_EQ(empty.slice_from(0).num_bytes(), 0u);
  auto [l, r] = empty.split(0);
  EXPECT_EQ(l.num_bytes() + r.num_bytes(), 0u);
}

TEST(FileSlice, SlicingFormsTable) {
  const FileSlice file(iota(10));
  struct Case {
    const char* name;
    FileSlice slice;
    ByteRange expected;
  };
  const Case cases[] = {
      {"slice 2..5", file.slice({2, 5}), {2, 5}},
      {"slice_from(len)", file.slice_from(10), {10, 10}},
      {"slice_from_end(0)", file.slice_from_end(0), {10, 10}},
      {"slice_from_end(3)", file.slice_from_end(3), {7, 10}},
      {"slice_to(4)", file.slice_to(4), {0, 4}},
      {"split(len).first", file.split(10).first, {0, 10}},
      {"split(len).second", file.split(10).second, {10, 10}},
      {"split_from_end(0).first", file.split_from_end(0).first, {0, 10}},
      {"split_from_end(0).second", file.split_from_end(0).second, {10, 10}},
      {"split_from_end(len).first", file.split_from_end(10).first, {0, 0}},
      {"split_from_end(len).second", file.split_from_end(10).second, {0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.slice.range(), c.expected);
  }
}

TEST(FileSlice, NestedSlicesReadTheRightBytes) {
  const FileSlice file(iota(100));
  const FileSlice nested = file.slice({10, 50}).slice({5, 15});
  auto bytes = read_all(nested);
  ASSERT_EQ(bytes.size(), 10u);
  EXPECT_EQ(bytes.front(), 15);
  EXPECT_EQ(bytes.back(), 24);
  // A slice used as a handle of another slice.
  const FileSlice over_slice(SharedFileHandle(std::make_shared<FileSlice>(file.slice({40, 60}))));
  EXPECT_EQ(read_all(over_slice.slice({1, 2})), std::vector<std::uint8_t>{41});
  auto ranged = file.slice({10, 20}).read_bytes_slice({0, 10});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->as_slice()[0], 10);
  EXPECT_EQ(file.slice({3, 4}).debug(), "FileSlice(" + OwnedBytes(iota(100)).debug() + ", 3..4)");
}

TEST(FileSlice, OutOfRangeSlicesAndReadsFaultWithTheirTexts) {
  const FileSlice file(iota(10));
  const FileSlice five_to_ten = FileSlice(iota(10)).slice({5, 10});
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string text;
  };
  const Case cases[] = {
      {"read past the end", [&] { (void)file.read_bytes_slice({0, 11}); },
       "end of requested range exceeds the fileslice length (11 > 10)"},
      {"async read past the end", [&] { (void)file.read_bytes_slice_async({0, 11}); },
       "`to` exceeds the fileslice length"},
      {"slice_from past the end", [&] { (void)file.slice_from(11); }, "assertion failed: start <= orig_range.end"},
      {"slice_from_end too long", [&] { (void)five_to_ten.slice_from_end(7); },
       "assertion failed: start <= orig_range.end"},
      {"end before start", [&] { (void)file.slice({5, 4}); }, "assertion failed: end >= start"},
      {"end past the end", [&] { (void)file.slice({5, 11}); }, "assertion failed: end <= orig_range.end"},
      {"end overflows", [&] { (void)five_to_ten.slice({0, SIZE_MAX}); }, "assertion failed: end >= start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fault_text(c.call), c.text);
  }
  EXPECT_TRUE(file.read_bytes_slice({0, 10}).has_value());
}

}  // namespace
}  // namespace orvane
