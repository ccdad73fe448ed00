#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "orvane/columnar/column_values/monotonic_mapping.h"
#include "orvane/columnar/column_values/monotonic_mapping_column.h"
#include "orvane/columnar/column_values/u64_based.h"
#include "orvane/columnar/column_values/vec_column.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

constexpr std::uint64_t kHigh = std::uint64_t{1} << 63;

TEST(ValueCodes, I64AndDateTime) {
  struct Case {
    std::int64_t value;
    std::uint64_t code;
  };
  const Case cases[] = {{std::numeric_limits<std::int64_t>::min(), 0},
                        {-1, 0x7FFFFFFFFFFFFFFF},
                        {0, 0x8000000000000000},
                        {1, 0x8000000000000001},
                        {std::numeric_limits<std::int64_t>::max(), 0xFFFFFFFFFFFFFFFF}};
  for (const Case& c : cases) {
    EXPECT_EQ(to_u64(c.value), c.code) << c.value;
    EXPECT_EQ(from_monotonic_u64<std::int64_t>(c.code), c.value);
    EXPECT_EQ(to_u64(DateTime::from_timestamp_nanos(c.value)), c.code);
    EXPECT_EQ(from_monotonic_u64<DateTime>(c.code), DateTime::from_timestamp_nanos(c.value));
  }
}

TEST(ValueCodes, F64EdgeCodes) {
  const double min_subnormal = std::numeric_limits<double>::denorm_min();
  struct Case {
    double value;
    std::uint64_t code;
  };
  const Case cases[] = {{-std::numeric_limits<double>::infinity(), 0x000FFFFFFFFFFFFF},
                        {-0.0, 0x7FFFFFFFFFFFFFFF},
                        {0.0, 0x8000000000000000},
                        {min_subnormal, 0x8000000000000001},
                        {std::numeric_limits<double>::infinity(), 0xFFF0000000000000}};
  for (const Case& c : cases) EXPECT_EQ(to_u64(c.value), c.code) << c.value;
  // Code 0 is a negative NaN with every bit set.
  const double nan = from_monotonic_u64<double>(0);
  EXPECT_TRUE(std::isnan(nan));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(nan), ~std::uint64_t{0});
  // Every code survives decoding then encoding, NaN payloads included.
  std::mt19937_64 rng(1);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t code = rng();
    ASSERT_EQ(to_u64(from_monotonic_u64<double>(code)), code);
    ASSERT_EQ(to_u64(from_monotonic_u64<std::int64_t>(code)), code);
  }
}

TEST(ValueCodes, F64CodesMatchPythonStructAndOrder) {
  // Python reads each double from its hex text and takes its IEEE bits with
  // struct; the code follows from the sign bit.
  constexpr const char* kOracle = R"(
import struct, sys
for line in sys.stdin:
    bits, = struct.unpack('<Q', struct.pack('<d', float.fromhex(line.strip())))
    print('%016x' % (bits ^ (1 << 63) if bits >> 63 == 0 else bits ^ ((1 << 64) - 1)))
)";
  std::mt19937_64 rng(2);
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 1e-300, -2.5e300};
  while (values.size() < 400) {
    const double v = std::bit_cast<double>(rng());
    if (!std::isnan(v)) values.push_back(v);
  }
  std::string input;
  std::string expected;
  for (double v : values) {
    input += fmt::format("{:a}\n", v);
    expected += fmt::format("{:016x}\n", to_u64(v));
  }
  EXPECT_EQ(quarn::testing::run_python_code(kOracle, input), expected);
  // Codes order as the values do, -0.0 just below +0.0.
  std::sort(values.begin(), values.end(), [](double a, double b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
  });
  for (std::size_t i = 1; i < values.size(); ++i) ASSERT_LE(to_u64(values[i - 1]), to_u64(values[i]));
}

TEST(ValueCodes, BoolU32AndAddresses) {
  EXPECT_EQ(to_u64(false), 0u);
  EXPECT_EQ(to_u64(true), 1u);
  for (std::uint64_t code : {std::uint64_t{1}, std::uint64_t{2}, ~std::uint64_t{0}}) {
    EXPECT_TRUE(from_monotonic_u64<bool>(code));
  }
  EXPECT_FALSE(from_monotonic_u64<bool>(0));
  EXPECT_EQ(to_u64(std::uint32_t{0xffffffff}), 0xffffffffu);
  EXPECT_EQ(from_monotonic_u64<std::uint32_t>((std::uint64_t{1} << 32) + 7), 7u);

  // Python's ipaddress reads the text form and gives the 128-bit integer.
  std::mt19937_64 rng(3);
  std::vector<Ipv6Addr> addrs = {Ipv6Addr{}, Ipv6Addr::from_u128(~uint128{0}),
                                 Ipv6Addr::from_u128((uint128{0xffff} << 32) | 0x7f000001)};
  for (int i = 0; i < 50; ++i) {
    const uint128 v = (uint128{rng()} << 64) | rng();
    addrs.push_back(Ipv6Addr::from_u128(i % 2 == 0 ? v : ((uint128{0xffff} << 32) | (v & 0xffffffff))));
  }
  std::string input;
  std::string expected;
  for (const Ipv6Addr& a : addrs) {
    const uint128 code = StrictlyMonotonicMappingToInternal<Ipv6Addr>::apply(a);
    input += a.to_string() + "\n";
    expected += fmt::format("{:016x}{:016x}\n", static_cast<std::uint64_t>(code >> 64), static_cast<std::uint64_t>(code));
    EXPECT_EQ(StrictlyMonotonicMappingToInternal<Ipv6Addr>::invert(code), a);
  }
  EXPECT_EQ(quarn::testing::run_python_code(
                "import ipaddress, sys\nfor line in sys.stdin: print('%032x' % int(ipaddress.IPv6Address(line.strip())))",
                input),
            expected);
}

TEST(Mappings, FloatConversionsTruncateAndSaturate) {
  struct Case {
    double value;
    std::int64_t as_i64;
    std::uint64_t as_u64;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{0.5, 0, 0},
                        {1.5, 1, 1},
                        {-0.5, 0, 0},
                        {-1.5, -1, 0},
                        {-3.0, -3, 0},
                        {nan, 0, 0},
                        {inf, std::numeric_limits<std::int64_t>::max(), ~std::uint64_t{0}},
                        {-inf, std::numeric_limits<std::int64_t>::min(), 0},
                        {9223372036854775808.0, std::numeric_limits<std::int64_t>::max(), kHigh},
                        {18446744073709551616.0, std::numeric_limits<std::int64_t>::max(), ~std::uint64_t{0}}};
  for (const Case& c : cases) {
    EXPECT_EQ(MapI64ToF64::invert(c.value), c.as_i64) << c.value;
    EXPECT_EQ(MapU64ToF64::invert(c.value), c.as_u64) << c.value;
  }
  // Beyond 2^53 distinct integers read as one double.
  EXPECT_EQ(MapI64ToF64::apply((std::int64_t{1} << 53) + 1), MapI64ToF64::apply(std::int64_t{1} << 53));
  EXPECT_EQ(MapU64ToI64::invert(-5), ~std::uint64_t{0} - 4);
  EXPECT_EQ(MapI64ToU64::apply(-1), ~std::uint64_t{0});
}

// Stored codes of `values`, opened as a reader of T.
template <typename T>
SharedColumnValues<T> column_of(const std::vector<T>& values) {
  std::vector<std::uint64_t> codes;
  for (const T& v : values) codes.push_back(to_u64(v));
  VecWriter out;
  const CodecType codecs[] = {CodecType::Bitpacked};
  EXPECT_TRUE(serialize_u64_based_column_values<std::uint64_t>(U64Iterable(codes), codecs, out));
  auto column = load_u64_based_column_values<T>(OwnedBytes(out.take()));
  EXPECT_TRUE(column);
  return *column;
}

template <typename Mapping, typename Input>
std::vector<std::uint32_t> search_through(const std::vector<Input>& values, typename Mapping::Output low,
                                          typename Mapping::Output high) {
  const MonotonicMappingColumn<SharedColumnValues<Input>, Mapping, Input> column(column_of(values));
  std::vector<std::uint32_t> hits;
  column.get_row_ids_for_value_range({low, high}, {0, column.num_vals()}, hits);
  return hits;
}

using Rows = std::vector<std::uint32_t>;

TEST(Mappings, RangeSearchesThroughMappings) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // f64 read directly from codes.
  const std::vector<double> floats = {-0.0, 0.0, 1.0, nan, -nan, -inf};
  const auto f64 = column_of(floats);
  const auto f64_search = [&](double low, double high) {
    Rows hits;
    f64->get_row_ids_for_value_range({low, high}, {0, 6}, hits);
    return hits;
  };
  EXPECT_EQ(f64_search(-0.0, 0.0), (Rows{0, 1}));
  EXPECT_EQ(f64_search(0.0, -0.0), Rows{});
  EXPECT_EQ(f64_search(-inf, inf), (Rows{0, 1, 2, 5}));

  const std::vector<std::int64_t> ints = {-1, 0, 1, 2};
  EXPECT_EQ((search_through<MapI64ToF64>(ints, 0.5, 1.5)), (Rows{1, 2}));
  EXPECT_EQ((search_through<MapI64ToF64>(ints, -1.5, -0.5)), (Rows{0, 1}));
  EXPECT_EQ((search_through<MapI64ToU64>(std::vector<std::int64_t>{0, 5, 10}, 5, 10)), (Rows{1, 2}));
  const std::vector<std::uint64_t> unsigned_values = {0, 1, 2, 3, ~std::uint64_t{0} - 4};
  EXPECT_EQ((search_through<MapU64ToF64>(unsigned_values, -3.0, 2.0)), (Rows{0, 1, 2}));
  // [-5, 10] as u64 is [2^64 - 5, 10]: empty.
  EXPECT_EQ((search_through<MapU64ToI64>(unsigned_values, -5, 10)), Rows{});

  // A bool reader read as codes: [2, 5] searches [true, true].
  EXPECT_EQ((search_through<StrictlyMonotonicMappingToInternal<bool>>(std::vector<bool>{true, false, true}, 2, 5)),
            (Rows{0, 2}));
  // An f64 reader read as codes keeps the codes of its minimum and maximum.
  const MonotonicMappingColumn<SharedColumnValues<double>, StrictlyMonotonicMappingToInternal<double>, double> codes(
      column_of(std::vector<double>{2.5, -1.0}));
  EXPECT_EQ(codes.min_value(), to_u64(-1.0));
  EXPECT_EQ(codes.max_value(), to_u64(2.5));
}

TEST(ColumnValuesDefaults, BatchReadsAndDefaultSearch) {
  const VecColumn inner(std::vector<std::uint64_t>{5, 9, 1, 7, 3, 8});
  // The wrapper over a shared reader uses the interface defaults.
  const MonotonicMappingColumn<SharedColumnValues<std::uint64_t>, MapU64ToI64, std::uint64_t> column(
      std::make_shared<const VecColumn>(inner));
  const std::uint32_t indexes[] = {5, 0, 3, 3, 1};
  std::int64_t out[5];
  column.get_vals(indexes, out);
  EXPECT_EQ(std::vector<std::int64_t>(out, out + 5), (std::vector<std::int64_t>{8, 5, 7, 7, 9}));
  std::optional<std::int64_t> opt[5];
  column.get_vals_opt(indexes, opt);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(opt[i], out[i]);
  std::int64_t range[3];
  column.get_range(2, range);
  EXPECT_EQ(std::vector<std::int64_t>(range, range + 3), (std::vector<std::int64_t>{1, 7, 3}));
  std::uint32_t wrong[2] = {0, 1};
  EXPECT_THROW(column.get_vals(wrong, std::span<std::int64_t>(out, 1)), quarn::base::ProgramFault);

  struct Case {
    std::uint64_t low, high;
    std::uint32_t begin, end;
    Rows expected;
  };
  const Case cases[] = {{3, 8, 0, 100, {0, 3, 4, 5}},  // end beyond num_vals stops there
                        {3, 8, 4, 4, {}},               // begin == end
                        {3, 8, 5, 2, {}},               // begin > end
                        {8, 3, 0, 6, {}},               // low > high
                        {1, 1, 1, 6, {2}}};
  for (const Case& c : cases) {
    Rows hits;
    inner.get_row_ids_for_value_range({c.low, c.high}, {c.begin, c.end}, hits);
    EXPECT_EQ(hits, c.expected) << c.low << ".." << c.high << " rows " << c.begin << ".." << c.end;
  }

  const VecColumn empty({});
  EXPECT_EQ(empty.min_value(), 0u);
  EXPECT_EQ(empty.max_value(), 0u);
  EXPECT_EQ(empty.num_vals(), 0u);
  const MonotonicMappingColumn<SharedColumnValues<std::uint64_t>, MapU64ToF64, std::uint64_t> empty_mapped(
      std::make_shared<const VecColumn>(empty));
  EXPECT_FALSE(empty_mapped.iter()->next().has_value());

  // Type inspection through the base.
  const SharedColumnValues<std::uint64_t> shared = std::make_shared<const VecColumn>(inner);
  EXPECT_NE(std::dynamic_pointer_cast<const VecColumn>(shared), nullptr);
}

}  // namespace
}  // namespace orvane
