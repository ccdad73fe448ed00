// The sequence tracker: a bounded, sampled table from sequence numbers to
// wall-clock times (whole seconds), so the engine can tell roughly when a row
// with a given sequence number was written.
//
// A pair is recorded only when at least `interval_secs` passed since the last
// recorded one; when the table grows past its capacity every second pair is
// dropped, so the table always spans the whole history at a resolution that
// coarsens with age.
//
// Byte form (carried in the manifest as an opaque byte string):
//   u8 version (1) | u32 LE pair count n | series(sequence numbers) | series(times)
// where a series is the Gorilla encoding of a list of i64: a bit stream, most
// significant bit first, of the count (32 bits), the first value (64 bits)
// and, per further value, its delta of deltas dod:
//   0 -> "0";  |dod| <= 63 -> "10" + 7 bits;  <= 255 -> "110" + 9 bits;
//   <= 2047 -> "1110" + 12 bits;  else "1111" + 32 bits (two's complement),
// padded with zero bits to a whole byte. A dod outside the signed 32-bit
// range cannot be written: such samples are skipped on insert and, should
// thinning create one, left out of the encoding.
//
// Thread-safety: thread-compatible (owners lock around inserts).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"

namespace voreldb {

enum class FindDirection : std::uint8_t { Up, Down };

class SequenceTracker {
 public:
  static constexpr std::uint32_t kDefaultCapacity = 8192;
  static constexpr std::uint64_t kDefaultIntervalSecs = 60;

  // An empty tracker with interval 60 s and capacity 8192.
  static SequenceTracker with_config();
  // A tracker holding decoded pairs (no last recorded time).
  static SequenceTracker from_pairs(std::vector<std::uint64_t> sequence_numbers, std::vector<std::int64_t> timestamps);

  // Records (seq, time) subject to the interval and the capacity. A sequence
  // number below the last recorded one is a program fault. A time below the
  // last recorded one (possible only right after decoding, when the clock
  // went back) and a pair whose delta of deltas cannot be encoded are
  // skipped with a warning.
  void insert(std::uint64_t seq, quarn::base::SystemTime time);

  // The recorded time of `seq`, or of the nearest recorded sequence number
  // above (Up) or below (Down) it.
  std::optional<quarn::base::SystemTime> find_ts(std::uint64_t seq, FindDirection direction) const;

  const std::vector<std::uint64_t>& sequence_numbers() const { return sequence_numbers_; }
  const std::vector<std::int64_t>& timestamps() const { return timestamps_; }
  std::uint32_t capacity() const { return capacity_; }
  std::uint64_t interval_secs() const { return interval_secs_; }
  std::optional<std::int64_t> last_recorded_ts() const { return last_recorded_ts_; }
  std::size_t size() const { return sequence_numbers_.size(); }

  // Ignores the last recorded time.
  friend bool operator==(const SequenceTracker& a, const SequenceTracker& b) {
    return a.sequence_numbers_ == b.sequence_numbers_ && a.timestamps_ == b.timestamps_ &&
           a.capacity_ == b.capacity_ && a.interval_secs_ == b.interval_secs_;
  }

  std::string debug_string() const;

 private:
  SequenceTracker() = default;

  std::vector<std::uint64_t> sequence_numbers_;
  std::vector<std::int64_t> timestamps_;
  std::uint32_t capacity_ = kDefaultCapacity;
  std::uint64_t interval_secs_ = kDefaultIntervalSecs;
  std::optional<std::int64_t> last_recorded_ts_;
};

quarn::base::Bytes encode_sequence_tracker(const SequenceTracker& tracker);
// Fails with one of the texts of the byte form's checks.
std::expected<SequenceTracker, std::string> decode_sequence_tracker(quarn::base::ByteView bytes);

// Values whose delta of deltas does not fit 32 bits are left out.
std::vector<std::uint8_t> encode_gorilla_i64(std::span<const std::int64_t> values);
// The values and the number of bytes consumed.
std::expected<std::pair<std::vector<std::int64_t>, std::size_t>, std::string> decode_gorilla_i64_with_length(
    quarn::base::ByteView bytes);

}  // namespace voreldb
