// The sequence tracker: sampling, thinning, lookups and its byte form.
#include "voreldb/manifest/sequence_tracker.h"

#include <gtest/gtest.h>

#include "base/program_fault.h"

namespace voreldb {
namespace {

using quarn::base::Bytes;
using quarn::base::SystemTime;
using std::chrono::seconds;

SystemTime at(std::int64_t secs) { return SystemTime(seconds(secs)); }

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

std::vector<std::uint8_t> to_vector(const Bytes& b) { return {b.view().begin(), b.view().end()}; }

TEST(Gorilla, ByteExamples) {
  const std::int64_t values[] = {10, 20, 30, 41};
  EXPECT_EQ(encode_gorilla_i64(values),
            bytes({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0x85, 0x20, 0x20}));
  EXPECT_EQ(encode_gorilla_i64({}), bytes({0, 0, 0, 0}));
  const auto decoded = decode_gorilla_i64_with_length(bytes({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0x85, 0x20,
                                                             0x20, 0xff}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->first, std::vector<std::int64_t>({10, 20, 30, 41}));
  EXPECT_EQ(decoded->second, 15u);
}

// The series whose deltas of deltas (after a first delta from 0) are `dods`.
std::vector<std::int64_t> series_with_dods(std::int64_t first, std::initializer_list<std::int64_t> dods) {
  std::vector<std::int64_t> out{first};
  std::uint64_t delta = 0;
  for (const std::int64_t dod : dods) {
    delta += static_cast<std::uint64_t>(dod);
    out.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(out.back()) + delta));
  }
  return out;
}

TEST(Gorilla, RoundTripsTheExactSequence) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> values;
    std::vector<std::int64_t> decoded;  // the values, less those left out
  };
  // Every payload width at both ends of its range and one past it.
  const auto widths = series_with_dods(
      -7, {0, 63, -63, 64, -64, 255, -255, 256, -256, 2047, -2047, 2048, -2048, INT32_MAX, INT32_MIN, 0});
  const std::vector<std::int64_t> wraps = {INT64_MAX - 2, INT64_MAX, INT64_MIN + 2, INT64_MIN + 4, INT64_MAX};
  const Case cases[] = {
      {"one value", {INT64_MIN}, {INT64_MIN}},
      {"every width", widths, widths},
      // Deltas wrap around the ends of i64 (MIN + 4 to MAX is a delta of -5),
      // so every delta of delta is small.
      {"wrapping", wraps, wraps},
      // 1 after -2147483000 is a delta of delta of 4294966001, beyond 32 bits:
      // it is left out, and so is every later value, none of which fits
      // after -2147483000 either.
      {"unencodable",
       {0, 0, 63, 63, -129, 0, 2047, 0, -2147483000, 1, INT64_MIN, INT64_MIN + 5, INT64_MAX},
       {0, 0, 63, 63, -129, 0, 2047, 0, -2147483000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encoded = encode_gorilla_i64(c.values);
    const auto decoded = decode_gorilla_i64_with_length(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->first, c.decoded);
    EXPECT_EQ(decoded->second, encoded.size());
  }
}

TEST(Gorilla, TruncatedInputs) {
  struct Case {
    std::vector<std::uint8_t> input;
    std::string error;
  };
  const Case cases[] = {
      {bytes({0, 0, 0}), "Expected count first"},
      {bytes({0, 0, 0, 2, 0, 0, 0, 0}), "Unexpected EOF: first value should be 64 bit"},
      {bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1}), "Unexpected EOF reading prefix"},
      {bytes({0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1, 0x00}), "Unexpected EOF reading prefix"},
      {bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0x80}), "Unexpected EOF reading 7-bit delta-of-delta"},
      {bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0xC0}), "Unexpected EOF reading 9-bit delta-of-delta"},
      {bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0xF0}), "Unexpected EOF reading 32-bit delta-of-delta"},
      {bytes({0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0x01}), "Unexpected EOF decoding Gorilla prefix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto decoded = decode_gorilla_i64_with_length(c.input);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(SequenceTracker, ByteExamplesAndDecodeErrors) {
  EXPECT_EQ(to_vector(encode_sequence_tracker(SequenceTracker::with_config())),
            bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto one = SequenceTracker::with_config();
  one.insert(5, at(100));
  EXPECT_EQ(to_vector(encode_sequence_tracker(one)),
            bytes({1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x64}));
  struct Case {
    std::vector<std::uint8_t> input;
    std::string error;
  };
  const Case cases[] = {
      {{}, "Empty buffer"},
      {bytes({2}), "Unsupported version: 2"},
      {bytes({1, 0, 0, 0}), "Buffer too small for length"},
      // Header says 3 pairs, the first series holds 2.
      {bytes({1, 3, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0}), "Expected 3 sequence numbers, got 2"},
      {bytes({1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0}), "Expected 1 timestamps, got 0"},
      // Sequence numbers 5 then 4: stored lists must not go back.
      {bytes({1, 2, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5, 0xBF, 0x80, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0}),
       "Sequence numbers are not monotonic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto decoded = decode_sequence_tracker(c.input);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(SequenceTracker, FindTimesInBothDirections) {
  auto t = SequenceTracker::with_config();
  t.insert(10, at(1000));
  EXPECT_EQ(t.find_ts(10, FindDirection::Up), at(1000));
  EXPECT_EQ(t.find_ts(10, FindDirection::Down), at(1000));
  EXPECT_EQ(t.find_ts(5, FindDirection::Up), at(1000));
  EXPECT_EQ(t.find_ts(5, FindDirection::Down), std::nullopt);
  EXPECT_EQ(t.find_ts(15, FindDirection::Down), at(1000));
  EXPECT_EQ(t.find_ts(15, FindDirection::Up), std::nullopt);
  EXPECT_EQ(SequenceTracker::with_config().find_ts(1, FindDirection::Up), std::nullopt);
  t.insert(20, at(1060));
  t.insert(30, at(1200));
  EXPECT_EQ(t.find_ts(25, FindDirection::Up), at(1200));
  EXPECT_EQ(t.find_ts(25, FindDirection::Down), at(1060));
}

TEST(SequenceTracker, SamplingIntervalAndThinning) {
  auto t = SequenceTracker::with_config();
  t.insert(1, at(1000));
  t.insert(2, at(1059));  // 59 s later: too soon
  t.insert(3, at(1060));
  t.insert(4, at(900));  // before the last recorded time: ignored
  EXPECT_EQ(t.sequence_numbers(), std::vector<std::uint64_t>({1, 3}));

  auto full = SequenceTracker::with_config();
  for (std::uint64_t i = 0; i < 8193; ++i) full.insert(i, at(static_cast<std::int64_t>(i) * 60));
  EXPECT_EQ(full.size(), 4097u);
  EXPECT_EQ(full.sequence_numbers().front(), 0u);
  EXPECT_EQ(full.sequence_numbers().back(), 8192u);
  const auto decoded = decode_sequence_tracker(encode_sequence_tracker(full).view());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, full);
}

TEST(SequenceTracker, DecodedTrackerAcceptsNextInsertButKeepsOrder) {
  auto t = SequenceTracker::with_config();
  t.insert(10, at(1000));
  auto decoded = *decode_sequence_tracker(encode_sequence_tracker(t).view());
  EXPECT_EQ(decoded.last_recorded_ts(), std::nullopt);
  EXPECT_EQ(decoded, t);  // equality ignores the last recorded time
  decoded.insert(11, at(1001));  // no interval applies without a last recorded time
  EXPECT_EQ(decoded.size(), 2u);
  auto again = *decode_sequence_tracker(encode_sequence_tracker(t).view());
  again.insert(12, at(999));  // the clock went back across a restart: skipped
  EXPECT_EQ(again.size(), 1u);
  EXPECT_THROW(again.insert(9, at(5000)), quarn::base::ProgramFault);
}

TEST(SequenceTracker, SkipsSamplesWhoseDeltaOfDeltasCannotBeEncoded) {
  auto t = SequenceTracker::with_config();
  t.insert(1, at(0));
  t.insert(2, at(60));
  t.insert(std::uint64_t{1} << 40, at(120));  // a jump of 2^40 sequence numbers
  t.insert(3'000'000'000'000, at(180));
  EXPECT_EQ(t.sequence_numbers(), std::vector<std::uint64_t>({1, 2}));
  t.insert(3, at(240));
  const auto decoded = decode_sequence_tracker(encode_sequence_tracker(t).view());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, t);
}

}  // namespace
}  // namespace voreldb
