#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "orvane/bitpacker/bit_packer.h"
#include "orvane/columnar/column_values/bitpacked.h"
#include "orvane/columnar/column_values/blockwise_linear.h"
#include "orvane/columnar/column_values/linear.h"
#include "orvane/columnar/column_values/monotonic_mapping.h"
#include "orvane/columnar/column_values/monotonic_mapping_column.h"
#include "orvane/columnar/column_values/u64_based.h"
#include "orvane/common/binary.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::uint32_t>;
using Values = std::vector<std::uint64_t>;

constexpr CodecType kAllCodecs[] = {CodecType::Bitpacked, CodecType::Linear, CodecType::BlockwiseLinear};

Bytes serialize_with(const Values& values, std::span<const CodecType> codecs) {
  VecWriter out;
  const auto written = serialize_u64_based_column_values<std::uint64_t>(U64Iterable(values), codecs, out);
  EXPECT_TRUE(written) << (written ? "" : written.error().message());
  return out.take();
}

SharedColumnValues<std::uint64_t> open(const Bytes& bytes) {
  auto column = load_u64_based_column_values<std::uint64_t>(OwnedBytes(bytes));
  if (!column) ADD_FAILURE() << column.error().message();
  return column ? *column : nullptr;
}

ColumnStats stats_of(const Values& values) {
  StatsCollector collector;
  for (std::uint64_t v : values) collector.collect(v);
  return collector.stats();
}

std::optional<std::uint64_t> estimate_of(CodecType codec, const Values& values) {
  auto est = estimator(codec);
  for (std::uint64_t v : values) est->collect(v);
  est->finalize();
  return est->estimate(stats_of(values));
}

Bytes serialize_to_vec_stats(const ColumnStats& stats) {
  VecWriter out;
  EXPECT_TRUE(stats.serialize(out));
  return out.take();
}

template <typename Reader>
const Reader& inner_reader(const SharedColumnValues<std::uint64_t>& column) {
  using Mapping = StrictlyMonotonicMappingInverter<StrictlyMonotonicMappingToInternal<std::uint64_t>>;
  auto wrapper = std::dynamic_pointer_cast<const MonotonicMappingColumn<Reader, Mapping, std::uint64_t>>(column);
  if (wrapper == nullptr) throw std::logic_error("unexpected reader type");
  return wrapper->inner();
}

TEST(ColumnStats, CollectorAndStoredForm) {
  struct Case {
    Values values;
    ColumnStats stats;
  };
  const Case cases[] = {
      {{}, {1, 0, 0, 0}},
      {{7, 7, 7}, {1, 7, 7, 3}},
      {{10, 30, 50}, {20, 10, 50, 3}},
      {{50, 10, 30}, {20, 10, 50, 3}},
      {{100, 1100, 600, 100}, {500, 100, 1100, 4}},
      {{0, ~std::uint64_t{0}}, {~std::uint64_t{0}, 0, ~std::uint64_t{0}, 2}},
  };
  for (const Case& c : cases) {
    const ColumnStats stats = stats_of(c.values);
    EXPECT_EQ(stats, c.stats);
    const Bytes bytes = serialize_to_vec_stats(stats);
    EXPECT_EQ(bytes.size(), stats.num_bytes());
    OwnedBytes owned(bytes);
    EXPECT_EQ(ColumnStats::deserialize(owned), stats);
    EXPECT_EQ(owned.len(), 0u);
  }
  // Stored form of 10, 30, 50: min 10, gcd 20, amplitude 2, 3 rows.
  EXPECT_EQ(serialize_to_vec_stats(stats_of({10, 30, 50})), (Bytes{0x8a, 0x94, 0x82, 0x83}));
}

TEST(U64Codecs, FixedBlocks) {
  // A column without values: the code byte and four one-byte VInts.
  EXPECT_EQ(estimate_of(CodecType::Bitpacked, {}), 4u);
  const Bytes empty = serialize_with({}, kAllCodecs);
  EXPECT_EQ(empty, (Bytes{0x00, 0x80, 0x81, 0x80, 0x80}));
  EXPECT_EQ(open(empty)->num_vals(), 0u);
  // 10, 30, 50: gcd 20, amplitude 2, packed 0, 1, 2 at width 2.
  EXPECT_EQ(serialize_with({10, 30, 50}, kAllCodecs), (Bytes{0x00, 0x8a, 0x94, 0x82, 0x83, 0x24}));
  // Equal values: width 0, nothing packed, every row reads the value.
  const Bytes constant = serialize_with({9, 9, 9, 9}, kAllCodecs);
  EXPECT_EQ(constant, (Bytes{0x00, 0x89, 0x81, 0x80, 0x84}));
  for (std::uint32_t row = 0; row < 4; ++row) EXPECT_EQ(open(constant)->get_val(row), 9u);
  // A spread of 2^56 after the gcd packs at width 64.
  const Values wide = {0, 1, std::uint64_t{1} << 56};
  const auto wide_column = open(serialize_with(wide, kAllCodecs));
  EXPECT_EQ(inner_reader<BitpackedReader>(wide_column).stats().amplitude(), std::uint64_t{1} << 56);
  for (std::uint32_t row = 0; row < 3; ++row) EXPECT_EQ(wide_column->get_val(row), wide[row]);
}

TEST(U64Codecs, EqualEstimatesPickTheEarlierCandidate) {
  // Look for a column where bitpacked and blockwise linear estimate alike.
  std::optional<Values> tie;
  for (std::uint64_t n = 1; n < 200 && !tie; ++n) {
    for (std::uint64_t step = 1; step < 40 && !tie; ++step) {
      Values values;
      for (std::uint64_t i = 0; i < n; ++i) values.push_back(i * i * step);
      if (estimate_of(CodecType::Bitpacked, values) == estimate_of(CodecType::BlockwiseLinear, values)) tie = values;
    }
  }
  ASSERT_TRUE(tie.has_value());
  const CodecType bitpacked_first[] = {CodecType::Bitpacked, CodecType::BlockwiseLinear};
  const CodecType blockwise_first[] = {CodecType::BlockwiseLinear, CodecType::Bitpacked};
  EXPECT_EQ(serialize_with(*tie, bitpacked_first).front(), 0);
  EXPECT_EQ(serialize_with(*tie, blockwise_first).front(), 2);
}

TEST(U64Codecs, Errors) {
  VecWriter out;
  const CodecType linear_only[] = {CodecType::Linear};
  const Values few(511, 3);
  const auto declined = serialize_u64_based_column_values<std::uint64_t>(U64Iterable(few), linear_only, out);
  EXPECT_EQ(error_of(declined).message(), kNoApplicableCodec);
  EXPECT_TRUE(out.bytes().empty());

  struct Case {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;
  };
  const std::string no_codec(kFailedToReadCodecType);
  const std::string end_of_vint(kVIntEndOfBuffer);
  const Case cases[] = {
      {"empty", {}, IoErrorKind::InvalidData, no_codec},
      {"codec byte 3", {0x03, 0x80, 0x81, 0x80, 0x80}, IoErrorKind::InvalidData, no_codec},
      {"gcd 0", {0x00, 0x80, 0x80, 0x80, 0x80}, IoErrorKind::InvalidData, std::string(kGcdOfZero)},
      {"truncated statistics", {0x00, 0x80, 0x81, 0x01}, IoErrorKind::InvalidData, end_of_vint},
      // Bitpacked: 3 rows of width 2 need one byte.
      {"bitpacked short", {0x00, 0x8a, 0x94, 0x82, 0x83}, IoErrorKind::InvalidData, ""},
      // Linear: statistics, line, then the width byte.
      {"linear no width", {0x01, 0x80, 0x81, 0x80, 0x81, 0x80, 0x80}, IoErrorKind::UnexpectedEof, ""},
      {"linear width 57", {0x01, 0x80, 0x81, 0x80, 0x81, 0x80, 0x80, 57, 0, 0, 0, 0, 0, 0, 0, 0},
       IoErrorKind::InvalidData, ""},
      {"linear short", {0x01, 0x80, 0x81, 0x80, 0x82, 0x80, 0x80, 8, 0}, IoErrorKind::InvalidData, ""},
      // Blockwise linear: statistics of 1 row, then residuals, headers, trailer.
      {"blockwise no trailer", {0x02, 0x80, 0x81, 0x80, 0x81, 0, 0}, IoErrorKind::InvalidData, ""},
      {"blockwise header beyond", {0x02, 0x80, 0x81, 0x80, 0x81, 0x80, 0x80, 0, 9, 0, 0, 0},
       IoErrorKind::InvalidData, ""},
      {"blockwise truncated header", {0x02, 0x80, 0x81, 0x80, 0x81, 0x80, 0x80, 2, 0, 0, 0},
       IoErrorKind::UnexpectedEof, ""},
      {"blockwise width 60", {0x02, 0x80, 0x81, 0x80, 0x81, 0x80, 0x80, 60, 3, 0, 0, 0},
       IoErrorKind::InvalidData, ""},
      {"blockwise residuals short", {0x02, 0x80, 0x81, 0x80, 0x81, 0x80, 0x80, 8, 3, 0, 0, 0},
       IoErrorKind::InvalidData, ""},
      // 513 rows: the second block's header is missing.
      {"blockwise missing block", {0x02, 0x80, 0x81, 0x80, 0x01, 0x84, 0x80, 0x80, 0, 3, 0, 0, 0},
       IoErrorKind::InvalidData, end_of_vint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = load_u64_based_column_values<std::uint64_t>(OwnedBytes(c.bytes));
    const IoError& error = error_of(loaded);
    EXPECT_EQ(error.kind(), c.kind) << error.message();
    if (!c.message.empty()) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

TEST(U64Codecs, BitpackedRangeSearch) {
  const auto column = open(serialize_with({10, 30, 50, 70, 30}, kAllCodecs));
  EXPECT_EQ(inner_reader<BitpackedReader>(column).num_vals(), 5u);
  struct Case {
    std::uint64_t low, high;
    RowRange rows;
    Rows expected;
  };
  const Case cases[] = {
      {0, 9, {0, 5}, {}},                  // high below min_value
      {0, 30, {0, 5}, {0, 1, 4}},          // low below min_value starts there
      {31, 70, {0, 5}, {2, 3}},            // low between multiples skips 30
      {30, 69, {0, 5}, {1, 2, 4}},         // high between multiples
      {50, 30, {0, 5}, {}},                // low > high
      {0, ~std::uint64_t{0}, {1, 100}, {1, 2, 3, 4}},  // rows beyond num_vals are clamped
      {30, 30, {2, 5}, {4}},
  };
  for (const Case& c : cases) {
    Rows hits;
    column->get_row_ids_for_value_range({c.low, c.high}, c.rows, hits);
    EXPECT_EQ(hits, c.expected) << c.low << ".." << c.high;
  }
}

TEST(Line, Train) {
  struct Case {
    const char* name;
    Values values;
    std::optional<std::uint64_t> slope;
    Values residuals;  // empty: only checked to be exact
  };
  Values ramp;
  for (std::uint64_t i = 0; i < 100; ++i) ramp.push_back(10 * i);
  Values descending;
  for (std::uint64_t i = 0; i < 600; ++i) descending.push_back(1000 - i);
  const std::uint64_t max = ~std::uint64_t{0};
  const Case cases[] = {
      {"one value", {42}, 0, {42}},
      {"ramp", ramp, std::uint64_t{10} << 32, Values(100, 0)},
      {"descending", descending, ~((std::uint64_t{599} << 32) / 599), {}},
      {"5 3 5", {5, 3, 5}, 0, {2, 0, 2}},
      {"wrapping", {5, max, 5}, 0, {6, 0, 6}},
      {"ends 2^32 apart", {0, 1, 7, std::uint64_t{1} << 32}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Line line = Line::train(c.values);
    if (c.slope) {
      EXPECT_EQ(line.slope, *c.slope);
    }
    Values residuals;
    for (std::uint32_t i = 0; i < c.values.size(); ++i) residuals.push_back(c.values[i] - line.value_at(i));
    if (!c.residuals.empty()) {
      EXPECT_EQ(residuals, c.residuals);
    }
    // Residuals are small and exact: the line passes under every value.
    EXPECT_LT(*std::max_element(residuals.begin(), residuals.end()), std::uint64_t{1} << 34);
  }
  EXPECT_EQ(Line::train(Values{42}).intercept, 0u);
  EXPECT_EQ(Line::train(Values{5, 3, 5}).intercept, 3u);
  EXPECT_EQ(Line::train(Values{5, max, 5}).intercept, max);
}

TEST(U64Codecs, LinearAndBlockwiseShapes) {
  Values values(511);
  for (std::uint64_t i = 0; i < values.size(); ++i) values[i] = 1000 + 3 * i;
  EXPECT_FALSE(estimate_of(CodecType::Linear, values).has_value());
  values.push_back(1000 + 3 * 511);
  EXPECT_TRUE(estimate_of(CodecType::Linear, values).has_value());
  // Later values below the trained line become the smallest residuals.
  for (std::uint64_t i = 0; i < 300; ++i) values.push_back(i % 7 == 0 ? 5 : 3000 + i);
  const CodecType linear_only[] = {CodecType::Linear};
  const auto linear = open(serialize_with(values, linear_only));
  for (std::uint32_t row = 0; row < values.size(); ++row) ASSERT_EQ(linear->get_val(row), values[row]);

  // 513 values: two blocks, the second with a flat line through nothing.
  Values blockwise_values(513);
  for (std::uint64_t i = 0; i < 513; ++i) blockwise_values[i] = 7 * i * i;
  const CodecType blockwise_only[] = {CodecType::BlockwiseLinear};
  const auto blockwise = open(serialize_with(blockwise_values, blockwise_only));
  const auto& blocks = inner_reader<BlockwiseLinearReader>(blockwise).blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].line, (Line{0, 0}));
  EXPECT_EQ(blocks[1].residuals_start, 64u * blocks[0].unpacker.bit_width());
  for (std::uint32_t row = 0; row < 513; ++row) ASSERT_EQ(blockwise->get_val(row), blockwise_values[row]);
}

TEST(U64Codecs, BlockwiseEstimateCreditsTheGcd) {
  std::mt19937_64 rng(5);
  Values values(1000);
  for (auto& v : values) v = (rng() % (1 << 20)) * 1024;
  auto est = estimator(CodecType::BlockwiseLinear);
  for (std::uint64_t v : values) est->collect(v);
  est->finalize();
  ColumnStats stats = stats_of(values);
  ASSERT_EQ(stats.gcd, 1024u);
  const std::uint64_t with_gcd = *est->estimate(stats);
  ColumnStats without = stats;
  without.gcd = 1;
  // 10 bits saved on 1000 rows; the statistics' own length differs too.
  EXPECT_EQ(*est->estimate(without) - with_gcd, 1250u + without.num_bytes() - stats.num_bytes());
  // A ramp of multiples costs almost nothing: the credit stops at 0.
  Values ramp(1000);
  for (std::uint64_t i = 0; i < ramp.size(); ++i) ramp[i] = i * 1024;
  EXPECT_EQ(estimate_of(CodecType::BlockwiseLinear, ramp), 0u);
}

// Random columns of several shapes, through every codec and the choice.
TEST(U64Codecs, PropertyEveryCodecReadsBackLikeBruteForce) {
  std::mt19937_64 rng(70);
  const auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
  for (int round = 0; round < 120; ++round) {
    const std::size_t n = round % 4 == 0 ? pick(2000) : pick(600);
    Values values(n);
    const int shape = round % 6;
    const std::uint64_t base = rng();
    const std::uint64_t gcd = 1 + pick(5000);
    for (std::size_t i = 0; i < n; ++i) {
      switch (shape) {
        case 0: values[i] = rng() >> pick(63); break;                 // random
        case 1: values[i] = base; break;                              // constant
        case 2: values[i] = base / 2 + i * 17 + pick(3); break;       // sorted
        case 3: values[i] = (base >> 20) + pick(1000) * gcd; break;   // gcd-scaled
        case 4: values[i] = base - i * 1000 - pick(50); break;        // descending
        default: values[i] = base + i * (std::uint64_t{1} << 58); break;  // wrapping
      }
    }
    const ColumnStats stats = stats_of(values);
    // The choice is the smallest estimate, the earlier on ties.
    std::optional<std::uint64_t> best_size;
    std::uint8_t best_code = 0;
    for (CodecType codec : kAllCodecs) {
      const auto size = estimate_of(codec, values);
      if (size && (!best_size || *size < *best_size)) {
        best_size = size;
        best_code = static_cast<std::uint8_t>(codec);
      }
    }
    EXPECT_EQ(serialize_with(values, kAllCodecs).front(), best_code);
    for (CodecType codec : kAllCodecs) {
      if (codec == CodecType::Linear && n < 512) continue;
      SCOPED_TRACE(::testing::Message() << "round " << round << " codec " << int(codec) << " rows " << n);
      const CodecType only[] = {codec};
      const Bytes bytes = serialize_with(values, only);
      if (codec == CodecType::Bitpacked) {
        EXPECT_EQ(bytes.size() - 1, *estimate_of(codec, values));
      }
      const auto column = open(bytes);
      ASSERT_NE(column, nullptr);
      ASSERT_EQ(column->num_vals(), n);
      EXPECT_EQ(column->min_value(), stats.min_value);
      EXPECT_EQ(column->max_value(), stats.max_value);
      auto it = column->iter();
      for (std::uint32_t row = 0; row < n; ++row) {
        ASSERT_EQ(column->get_val(row), values[row]) << row;
        ASSERT_EQ(it->next(), values[row]) << row;
      }
      EXPECT_FALSE(it->next().has_value());
      const std::uint64_t start = pick(n);
      Values range(pick(n - start));
      column->get_range(start, range);
      EXPECT_TRUE(std::equal(range.begin(), range.end(), values.begin() + static_cast<std::ptrdiff_t>(start)));
      for (int search = 0; search < 20; ++search) {
        std::uint64_t low = n == 0 ? rng() : values[pick(n - 1)] - pick(2);
        std::uint64_t high = n == 0 ? rng() : values[pick(n - 1)] + pick(2);
        if (pick(3) == 0) std::swap(low, high);
        const std::uint32_t begin = static_cast<std::uint32_t>(pick(n));
        const std::uint32_t end = begin + static_cast<std::uint32_t>(pick(n - begin));
        Rows expected;
        for (std::uint32_t row = begin; row < end; ++row) {
          if (low <= values[row] && values[row] <= high) expected.push_back(row);
        }
        Rows hits;
        column->get_row_ids_for_value_range({low, high}, {begin, end}, hits);
        ASSERT_EQ(hits, expected) << low << ".." << high << " rows " << begin << ".." << end;
      }
    }
  }
}

TEST(U64Codecs, TypedLoadsAndU32Columns) {
  const std::vector<std::uint32_t> offsets = {0, 3, 3, 9, 12};
  VecWriter out;
  const CodecType codecs[] = {CodecType::Bitpacked, CodecType::Linear};
  ASSERT_TRUE(serialize_u64_based_column_values<std::uint32_t>(U32Iterable(offsets), codecs, out));
  const auto column = load_u64_based_column_values<std::uint32_t>(OwnedBytes(out.take()));
  ASSERT_TRUE(column);
  for (std::uint32_t row = 0; row < offsets.size(); ++row) EXPECT_EQ((*column)->get_val(row), offsets[row]);

  Values codes;
  for (std::int64_t nanos : {-5, 0, 1'000'000'000}) codes.push_back(to_u64(DateTime::from_timestamp_nanos(nanos)));
  const auto dates = load_u64_based_column_values<DateTime>(OwnedBytes(serialize_with(codes, kAllCodecs)));
  ASSERT_TRUE(dates);
  EXPECT_EQ((*dates)->min_value(), DateTime::from_timestamp_nanos(-5));
  Rows hits;
  (*dates)->get_row_ids_for_value_range({DateTime::from_timestamp_nanos(-10), DateTime::from_timestamp_nanos(0)},
                                        {0, 3}, hits);
  EXPECT_EQ(hits, (Rows{0, 1}));
}

}  // namespace
}  // namespace orvane
