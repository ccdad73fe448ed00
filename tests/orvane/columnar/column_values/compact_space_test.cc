#include "orvane/columnar/column_values/compact_space_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "orvane/columnar/column_values/monotonic_mapping.h"
#include "orvane/columnar/column_values/monotonic_mapping_column.h"
#include "orvane/common/binary.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::uint32_t>;
using Decompressor = MonotonicMappingColumn<
    CompactSpaceDecompressor, StrictlyMonotonicMappingInverter<StrictlyMonotonicMappingToInternal<Ipv6Addr>>,
    uint128>;

constexpr uint128 kMax = ~uint128{0};

Bytes serialize_u128(const std::vector<uint128>& codes) {
  std::vector<Ipv6Addr> addrs;
  for (uint128 c : codes) addrs.push_back(Ipv6Addr::from_u128(c));
  VecWriter out;
  const auto written = serialize_column_values_u128(Ipv6Iterable(addrs), out);
  EXPECT_TRUE(written) << (written ? "" : written.error().message());
  return out.take();
}

const CompactSpaceDecompressor& decompressor_of(const SharedColumnValues<Ipv6Addr>& column) {
  return dynamic_cast<const Decompressor&>(*column).inner();
}

std::vector<std::uint64_t> codes_of(const Bytes& bytes) {
  auto accessor = open_u128_as_compact_u64(OwnedBytes(bytes));
  EXPECT_TRUE(accessor);
  std::vector<std::uint64_t> codes;
  for (auto it = (*accessor)->iter(); auto code = it->next();) codes.push_back(*code);
  return codes;
}

TEST(CompactSpace, EmptyColumnBlock) {
  const Bytes bytes = serialize_u128({});
  EXPECT_EQ(bytes, (Bytes{0x80, 0x01,                                      // header
                          0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0x80, 0x01,  // footer
                          0x81, 0x80, 0x80,                                // one range, 0 to 0
                          0x0F, 0x00, 0x00, 0x00}));
  const auto column = open_u128_mapped(OwnedBytes(bytes));
  ASSERT_TRUE(column);
  EXPECT_EQ((*column)->num_vals(), 0u);
  EXPECT_FALSE((*column)->iter()->next().has_value());
}

TEST(CompactSpace, ChosenSpaces) {
  struct Case {
    const char* name;
    std::vector<uint128> values;
    std::vector<RangeMapping> ranges;
    std::vector<std::uint64_t> codes;
    unsigned num_bits;
  };
  std::vector<uint128> zero_thousand_5 = {0, 1000, 0, 1000, 1000};
  std::vector<uint128> zero_thousand_4 = {0, 1000, 0, 1000};
  const uint128 far = uint128{0x20010db8} << 96;
  const uint128 mapped = (uint128{0xffff} << 32) | 0x0a000001;
  const Case cases[] = {
      {"one value", {77, 77}, {{77, 77, 1}}, {1, 1}, 1},
      {"consecutive", {12, 10, 11}, {{10, 12, 1}}, {3, 1, 2}, 2},
      {"0 and 1000 in 5 rows", zero_thousand_5, {{0, 0, 1}, {1000, 1000, 2}}, {1, 2, 1, 2, 2}, 2},
      {"0 and 1000 in 4 rows", zero_thousand_4, {{0, 1000, 1}}, {1, 1001, 1, 1001}, 10},
      // Above 32 bits every cut is taken, whatever it costs.
      {"far apart", {mapped, far}, {{mapped, mapped, 1}, {far, far, 2}}, {1, 2}, 2},
      {"extremes", {0, kMax}, {{0, 0, 1}, {kMax, kMax, 2}}, {1, 2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = serialize_u128(c.values);
    const auto column = open_u128_mapped(OwnedBytes(bytes));
    ASSERT_TRUE(column);
    const CompactSpaceDecompressor& decompressor = decompressor_of(*column);
    EXPECT_EQ(decompressor.compact_space().ranges(), c.ranges);
    EXPECT_EQ(decompressor.num_bits(), c.num_bits);
    EXPECT_EQ(codes_of(bytes), c.codes);
    for (std::uint32_t row = 0; row < c.values.size(); ++row) {
      EXPECT_EQ((*column)->get_val(row), Ipv6Addr::from_u128(c.values[row]));
    }
  }
}

TEST(CompactSpace, RangeSearchAroundBlanks) {
  // Ranges 0..0 and 1000..1000 (codes 1 and 2); 500 lies in the blank.
  const auto column = open_u128_mapped(OwnedBytes(serialize_u128({0, 1000, 0, 1000, 1000})));
  ASSERT_TRUE(column);
  struct Case {
    uint128 low, high;
    Rows expected;
  };
  const Case cases[] = {
      {400, 600, {}},              // both bounds in one blank
      {500, 2000, {1, 3, 4}},      // low in a blank starts at the next value
      {0, 500, {0, 2}},            // high in a blank ends at the previous value
      {1001, kMax, {}},            // above every value
      {1000, 0, {}},               // low > high
      {0, kMax, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    Rows hits;
    (*column)->get_row_ids_for_value_range({Ipv6Addr::from_u128(c.low), Ipv6Addr::from_u128(c.high)}, {0, 100},
                                           hits);
    EXPECT_EQ(hits, c.expected) << static_cast<std::uint64_t>(c.low) << ".." << static_cast<std::uint64_t>(c.high);
  }
  // The compact view searches by code.
  const auto accessor = open_u128_as_compact_u64(OwnedBytes(serialize_u128({0, 1000, 0, 1000, 1000})));
  ASSERT_TRUE(accessor);
  Rows hits;
  (*accessor)->get_row_ids_for_value_range({2, 2}, {0, 5}, hits);
  EXPECT_EQ(hits, (Rows{1, 3, 4}));
  EXPECT_EQ((*accessor)->min_value(), 1u);
  EXPECT_EQ((*accessor)->max_value(), 2u);
}

TEST(CompactSpace, PropertyClusteredAndFarAddresses) {
  std::mt19937_64 rng(128);
  const auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
  for (int round = 0; round < 60; ++round) {
    std::vector<uint128> values(pick(400));
    const uint128 mapped_base = (uint128{0xffff} << 32) | (rng() & 0xffff0000);
    const uint128 far_base = (uint128{rng()} << 64) | rng();
    for (auto& v : values) {
      switch (pick(3)) {
        case 0: v = mapped_base + pick(300); break;                // a clustered IPv4 range
        case 1: v = far_base + pick(50) * 1'000'000; break;        // a sparse far IPv6 cluster
        case 2: v = (uint128{rng()} << 64) | rng(); break;          // anywhere
        default: v = pick(1) == 0 ? 0 : kMax; break;                // the extremes
      }
    }
    const Bytes bytes = serialize_u128(values);
    const auto column = open_u128_mapped(OwnedBytes(bytes));
    ASSERT_TRUE(column);
    EXPECT_LE(decompressor_of(*column).num_bits(), 32u);
    const auto accessor = open_u128_as_compact_u64(OwnedBytes(bytes));
    ASSERT_TRUE(accessor);
    ASSERT_EQ((*column)->num_vals(), values.size());
    auto it = (*column)->iter();
    for (std::uint32_t row = 0; row < values.size(); ++row) {
      ASSERT_EQ((*column)->get_val(row), Ipv6Addr::from_u128(values[row]));
      ASSERT_EQ(it->next(), Ipv6Addr::from_u128(values[row]));
      // Codes keep the order of the values.
      if (row > 0) {
        ASSERT_EQ(values[row - 1] < values[row], (*accessor)->get_val(row - 1) < (*accessor)->get_val(row));
      }
    }
    for (int search = 0; search < 30 && !values.empty(); ++search) {
      uint128 low = values[pick(values.size() - 1)] - pick(3);
      uint128 high = values[pick(values.size() - 1)] + pick(3);
      if (pick(3) == 0) std::swap(low, high);
      const auto begin = static_cast<std::uint32_t>(pick(values.size()));
      const auto end = static_cast<std::uint32_t>(begin + pick(values.size() + 5 - begin));
      Rows expected;
      for (std::uint32_t row = begin; row < std::min<std::size_t>(end, values.size()); ++row) {
        if (low <= values[row] && values[row] <= high) expected.push_back(row);
      }
      Rows hits;
      (*column)->get_row_ids_for_value_range({Ipv6Addr::from_u128(low), Ipv6Addr::from_u128(high)}, {begin, end},
                                             hits);
      ASSERT_EQ(hits, expected);
    }
  }
}

TEST(CompactSpace, CorruptBlocks) {
  const auto with_trailer = [](Bytes footer, Bytes codes = {}) {
    Bytes bytes = {0x81, 0x01};
    bytes.insert(bytes.end(), codes.begin(), codes.end());
    bytes.insert(bytes.end(), footer.begin(), footer.end());
    const auto len = static_cast<std::uint32_t>(footer.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    return bytes;
  };
  const Bytes pad = {0, 0, 0, 0, 0, 0, 0, 0};
  const auto footer = [&](Bytes tail) {
    Bytes f = pad;
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
  };
  // One range starting at 2^127 with a length of 2^127: it ends past
  // 2^128 - 1. (2^127 as a VIntU128: 18 zero groups, then 0x82.)
  Bytes wrap_tail = {0x80, 0x80, 0x81, 0x01, 0x81};
  for (int k = 0; k < 2; ++k) {
    wrap_tail.insert(wrap_tail.end(), 18, 0x00);
    wrap_tail.push_back(0x82);
  }

  struct Case {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"codec byte 2", {0x80, 0x02, 0, 0, 0, 0}, IoErrorKind::InvalidData, "Unknown code `2.`"},
      {"no codec byte", {0x80}, IoErrorKind::UnexpectedEof, ""},
      {"header VInt cut", {0x01}, IoErrorKind::InvalidData, std::string(kVIntEndOfBuffer)},
      {"no trailer", {0x80, 0x01, 0x0f}, IoErrorKind::InvalidData, ""},
      {"footer beyond", {0x80, 0x01, 0x10, 0, 0, 0}, IoErrorKind::InvalidData, ""},
      {"footer under 8 bytes", with_trailer({0, 0, 0}), IoErrorKind::UnexpectedEof, ""},
      {"no width", with_trailer(footer({0x80, 0x80, 0x81})), IoErrorKind::UnexpectedEof, ""},
      {"width 57", with_trailer(footer({0x80, 0x80, 0x81, 57, 0x81, 0x80, 0x80}), Bytes(8, 0)),
       IoErrorKind::InvalidData, ""},
      {"codes short", with_trailer(footer({0x80, 0x80, 0x84, 8, 0x81, 0x80, 0x80}), Bytes(3, 0)),
       IoErrorKind::InvalidData, ""},
      {"no ranges", with_trailer(footer({0x80, 0x80, 0x81, 1, 0x80}), Bytes(1, 0)), IoErrorKind::InvalidData, ""},
      {"huge range count", with_trailer(footer({0x80, 0x80, 0x81, 1, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x81}),
                                        Bytes(1, 0)),
       IoErrorKind::InvalidData, std::string(kVIntEndOfBuffer)},
      {"range wraps", with_trailer(footer(wrap_tail), Bytes(1, 0)), IoErrorKind::InvalidData, ""},
      {"codes beyond 2^32", with_trailer(footer({0x80, 0x80, 0x81, 1, 0x81, 0x80, 0x7f, 0x7f, 0x7f, 0x7f, 0x8f}),
                                         Bytes(1, 0)),
       IoErrorKind::InvalidData, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool mapped : {true, false}) {
      const IoError error = mapped ? error_of(open_u128_mapped(OwnedBytes(c.bytes)))
                                   : error_of(open_u128_as_compact_u64(OwnedBytes(c.bytes)));
      EXPECT_EQ(error.kind(), c.kind) << error.message();
      if (!c.message.empty()) {
        EXPECT_EQ(error.message(), c.message);
      }
    }
  }
}

TEST(CompactSpace, CorruptCodesReadWithinTheRanges) {
  // Ranges 0..0 and 1000..1000; codes 0 and 3 are never written but must
  // still read inside the space.
  const CompactSpace space(std::vector<RangeMapping>{{0, 0, 0}, {1000, 1000, 0}});
  EXPECT_EQ(space.value_of_code(0), 0u);
  EXPECT_EQ(space.value_of_code(1), 0u);
  EXPECT_EQ(space.value_of_code(2), 1000u);
  EXPECT_EQ(space.value_of_code(3), 1001u);
  EXPECT_EQ(space.u128_to_compact(500), std::unexpected(std::size_t{1}));
  EXPECT_EQ(space.u128_to_compact(2000), std::unexpected(std::size_t{2}));
}

}  // namespace
}  // namespace orvane
