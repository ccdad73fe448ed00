// Bounds, date-times, JSON paths and byte counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/read.h"
#include "orvane/common/bounds.h"
#include "orvane/common/byte_count.h"
#include "orvane/common/date_time.h"
#include "orvane/common/json_path_writer.h"

namespace orvane {
namespace {

using U = std::uint64_t;
using B = Bound<U>;
constexpr U kTop = U{1} << 63;
constexpr U kMax = std::numeric_limits<U>::max();

TEST(BoundsRange, MapBoundKeepsKinds) {
  int calls = 0;
  BoundsRange<int> unbounded;
  auto mapped = unbounded.map_bound([&](int v) {
    ++calls;
    return v * 2;
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(mapped, (BoundsRange<int>{}));
  BoundsRange<int> range{Included<int>{1}, Excluded<int>{5}};
  EXPECT_EQ(range.map_bound([](int v) { return v * 2; }), (BoundsRange<int>{Included<int>{2}, Excluded<int>{10}}));
}

TEST(BoundsRange, MapBoundResReturnsTheLowerErrorFirst) {
  BoundsRange<int> range{Included<int>{-1}, Excluded<int>{-2}};
  auto result = range.map_bound_res([](int v) -> std::expected<unsigned, std::string> {
    if (v < 0) return std::unexpected("negative " + std::to_string(v));
    return static_cast<unsigned>(v);
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "negative -1");
}

TEST(BoundsRange, TransformInnerMayChangeKinds) {
  BoundsRange<int> range{Included<int>{1}, Unbounded{}};
  auto out = range.transform_inner<int>([](int v) -> Bound<int> { return Excluded<int>{v + 1}; },
                                        [](int) -> Bound<int> { return Included<int>{0}; });
  EXPECT_EQ(out, (BoundsRange<int>{Excluded<int>{2}, Unbounded{}}));
}

TEST(BoundsRange, ColumnConversionTable) {
  struct Case {
    const char* name;
    BoundsRange<U> converted;
    BoundsRange<U> expected;
  };
  const Case cases[] = {
      {"i64 non-negative keeps kinds",
       i64_bounds_to_u64_column({Excluded<std::int64_t>{3}, Included<std::int64_t>{9}}),
       {Excluded<U>{3}, Included<U>{9}}},
      {"i64 negative lower is unbounded, negative upper matches nothing",
       i64_bounds_to_u64_column({Included<std::int64_t>{-3}, Included<std::int64_t>{-1}}),
       {Unbounded{}, Excluded<U>{0}}},
      {"u64 below 2^63 gets the top bit", u64_bounds_to_i64_column({Included<U>{5}, Excluded<U>{7}}),
       {Included<U>{kTop | 5}, Excluded<U>{kTop | 7}}},
      {"u64 upper above i64 is unbounded", u64_bounds_to_i64_column({Unbounded{}, Included<U>{kTop}}),
       {Unbounded{}, Unbounded{}}},
      {"u64 lower above i64 matches nothing", u64_bounds_to_i64_column({Included<U>{kTop + 1}, Unbounded{}}),
       {Excluded<U>{kMax}, Unbounded{}}},
      {"f64 integral keeps kinds on u64", f64_bounds_to_u64_column({Excluded<double>{2.0}, Included<double>{8.0}}),
       {Excluded<U>{2}, Included<U>{8}}},
      {"f64 fractions round inwards on u64",
       f64_bounds_to_u64_column({Excluded<double>{2.5}, Excluded<double>{8.5}}), {Included<U>{3}, Included<U>{8}}},
      {"f64 above the u64 range", f64_bounds_to_u64_column({Included<double>{1e20}, Included<double>{1e20}}),
       {Excluded<U>{kMax}, Included<U>{kMax}}},
      {"f64 below the u64 range", f64_bounds_to_u64_column({Included<double>{-1.5}, Included<double>{-0.5}}),
       {Unbounded{}, Excluded<U>{0}}},
      {"f64 on i64 in the column's form",
       f64_bounds_to_i64_column({Included<double>{-1.0}, Included<double>{-0.5}}),
       {Included<U>{i64_to_u64(-1)}, Included<U>{i64_to_u64(-1)}}},
      {"f64 above the i64 range", f64_bounds_to_i64_column({Included<double>{1e19}, Excluded<double>{1e19}}),
       {Excluded<U>{kMax}, Included<U>{kMax}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.converted, c.expected);
  }
}

TEST(BoundsRange, ValueBytesDecodeTheOrderPreservingForms) {
  const std::vector<std::uint8_t> f = {'f', 0xC0, 0, 0, 0, 0, 0, 0, 0};        // 2.0
  const std::vector<std::uint8_t> f_neg = {'f', 0x40, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // -1.5
  const std::vector<std::uint8_t> i = {'i', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};   // -1
  const std::vector<std::uint8_t> u = {'u', 0, 0, 0, 0, 0, 0, 0, 7};
  const std::vector<std::uint8_t> d = {'d', 0x80, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(value_bytes_as_f64(f), 2.0);
  EXPECT_EQ(value_bytes_as_f64(f_neg), -1.5);
  EXPECT_EQ(value_bytes_as_i64(i), -1);
  EXPECT_EQ(value_bytes_as_u64(u), 7u);
  EXPECT_EQ(value_bytes_as_date_column(d), kTop | 1);
  EXPECT_THROW((void)value_bytes_as_u64(i), quarn::base::ProgramFault);
}

TEST(DateTime, DebugTextIsRfc3339) {
  struct Case {
    std::int64_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'500'000'000, "1970-01-01T00:00:01.5Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {1'700'000'000'123'000'000, "2023-11-14T22:13:20.123Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTime::from_timestamp_nanos(c.nanos).debug(), c.text);
  }
}

TEST(DateTimePrecision, ReadsExactNames) {
  auto read = [](std::string_view text) {
    return quarn::json::read_document(text, [](quarn::json::Reader& r) { return read_date_time_precision(r); });
  };
  EXPECT_EQ(read(R"("seconds")").value(), DateTimePrecision::Seconds);
  EXPECT_EQ(read(R"({"nanoseconds":null})").value(), DateTimePrecision::Nanoseconds);
  auto bad = read(R"("Seconds")");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("unknown variant `Seconds`, expected one of `seconds`, `milliseconds`, "
                                       "`microseconds`, `nanoseconds`"),
            std::string::npos)
      << bad.error().message();
  EXPECT_EQ(json_name(DateTimePrecision::Microseconds), "microseconds");
}

TEST(JsonPathWriter, PushPopAndDotExpansion) {
  JsonPathWriter plain;
  plain.push("a");
  plain.push("b.c");
  EXPECT_EQ(plain.as_str(), "a\x01" "b.c");
  plain.pop();
  EXPECT_EQ(plain.as_str(), "a");
  plain.push("");
  EXPECT_EQ(plain.as_str(), "a\x01");
  plain.pop();
  plain.pop();
  plain.pop();  // nothing to pop
  EXPECT_EQ(plain.as_str(), "");

  JsonPathWriter expanded = JsonPathWriter::with_expand_dots(true);
  expanded.push("a");
  expanded.push("b.c");
  EXPECT_EQ(expanded.as_str(), "a\x01" "b\x01" "c");
  expanded.pop();
  EXPECT_EQ(expanded.as_str(), "a");
  expanded.clear();
  EXPECT_EQ(expanded.as_str(), "");
}

TEST(ByteCount, HumanReadableTable) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},          {999, "999 B"},       {1000, "1.00 KB"},          {1536, "1.54 KB"},
      {999'999, "1000.00 KB"}, {1'000'000, "1.00 MB"}, {2'500'000'000, "2.50 GB"}, {1'000'000'000'000, "1.00 TB"},
      {1'000'000'000'000'000, "1.00 PB"},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteCount(c.bytes).human_readable(), c.text);
}

}  // namespace
}  // namespace orvane
