#include "voreldb/manifest/sequence_tracker.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/endian.h"
#include "base/logging.h"
#include "base/program_fault.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::SystemTime;

namespace {

constexpr std::string_view kLogTarget = "voreldb::seq_tracker";

// Delta of deltas with wrapping arithmetic, as the decoder undoes it.
std::int64_t dod_of(std::int64_t prev2, std::int64_t prev1, std::int64_t value, bool has_prev2) {
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  const std::uint64_t delta = u(value) - u(prev1);
  const std::uint64_t prev_delta = has_prev2 ? u(prev1) - u(prev2) : 0;
  return static_cast<std::int64_t>(delta - prev_delta);
}

bool fits_32(std::int64_t dod) { return dod >= INT32_MIN && dod <= INT32_MAX; }

// Whether appending `value` to `series` keeps every delta of deltas encodable.
template <typename T>
bool fits_after(const std::vector<T>& series, T value) {
  const std::size_t n = series.size();
  if (n == 0) return true;
  const auto at = [&](std::size_t i) { return static_cast<std::int64_t>(series[i]); };
  return fits_32(dod_of(n >= 2 ? at(n - 2) : 0, at(n - 1), static_cast<std::int64_t>(value), n >= 2));
}

std::int64_t floor_seconds(SystemTime time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::optional<SystemTime> time_of_seconds(std::int64_t secs) {
  constexpr std::int64_t kLimit = INT64_MAX / 1'000'000'000;
  if (secs > kLimit || secs < -kLimit) return std::nullopt;
  return SystemTime(std::chrono::seconds(secs));
}

class BitWriter {
 public:
  void write(std::uint64_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      if (used_ % 8 == 0) out_.push_back(0);
      if ((value >> i) & 1) out_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
      ++used_;
    }
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
  std::uint64_t used_ = 0;
};

class BitReader {
 public:
  explicit BitReader(ByteView bytes) : bytes_(bytes) {}
  std::optional<std::uint64_t> read(unsigned bits) {
    if (remaining() < bits) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const std::uint8_t byte = bytes_[pos_ / 8];
      value = (value << 1) | ((byte >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return value;
  }
  std::uint64_t remaining() const { return bytes_.size() * 8 - pos_; }
  std::size_t consumed_bytes() const { return static_cast<std::size_t>((pos_ + 7) / 8); }

 private:
  ByteView bytes_;
  std::uint64_t pos_ = 0;
};

std::int64_t sign_extend(std::uint64_t value, unsigned bits) {
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  return static_cast<std::int64_t>((value ^ sign) - sign);
}

void write_series(BitWriter& out, std::span<const std::int64_t> values) {
  out.write(static_cast<std::uint32_t>(values.size()), 32);
  if (values.empty()) return;
  out.write(static_cast<std::uint64_t>(values[0]), 64);
  for (std::size_t i = 1; i < values.size(); ++i) {
    const std::int64_t dod = dod_of(i >= 2 ? values[i - 2] : 0, values[i - 1], values[i], i >= 2);
    const auto bits = static_cast<std::uint64_t>(dod);
    if (dod == 0) {
      out.write(0, 1);
    } else if (dod >= -63 && dod <= 63) {
      out.write(0b10, 2);
      out.write(bits & 0x7F, 7);
    } else if (dod >= -255 && dod <= 255) {
      out.write(0b110, 3);
      out.write(bits & 0x1FF, 9);
    } else if (dod >= -2047 && dod <= 2047) {
      out.write(0b1110, 4);
      out.write(bits & 0xFFF, 12);
    } else {
      // Callers leave out values whose dod does not fit.
      quarn::base::check_invariant(fits_32(dod), "delta of deltas does not fit 32 bits");
      out.write(0b1111, 4);
      out.write(bits & 0xFFFFFFFFu, 32);
    }
  }
}

}  // namespace

SequenceTracker SequenceTracker::with_config() {
  SequenceTracker tracker;
  tracker.sequence_numbers_.reserve(kDefaultCapacity);
  tracker.timestamps_.reserve(kDefaultCapacity);
  return tracker;
}

SequenceTracker SequenceTracker::from_pairs(std::vector<std::uint64_t> sequence_numbers,
                                            std::vector<std::int64_t> timestamps) {
  quarn::base::check_invariant(sequence_numbers.size() == timestamps.size(),
                               "sequence tracker lists differ in length");
  SequenceTracker tracker = with_config();
  tracker.sequence_numbers_ = std::move(sequence_numbers);
  tracker.timestamps_ = std::move(timestamps);
  return tracker;
}

void SequenceTracker::insert(std::uint64_t seq, SystemTime time) {
  const std::int64_t t = floor_seconds(time);
  if (last_recorded_ts_) {
    const __int128 since = static_cast<__int128>(t) - *last_recorded_ts_;
    if (since < static_cast<__int128>(interval_secs_)) return;
  }
  if (!sequence_numbers_.empty()) {
    if (seq < sequence_numbers_.back()) {
      quarn::base::program_fault(fmt::format("Sequence numbers must be monotonic. seq: {}, last_seq: {}", seq,
                                             sequence_numbers_.back()));
    }
    if (t < timestamps_.back()) {
      // Only a decoded tracker gets here: the clock went back across a restart.
      quarn::base::logger(kLogTarget)
          .warn("skipping sample before the last recorded time [ts_secs={}, last_ts={}]", t, timestamps_.back());
      return;
    }
  }
  if (!fits_after(sequence_numbers_, seq) || !fits_after(timestamps_, t)) {
    quarn::base::logger(kLogTarget).warn("skipping sample whose delta of deltas cannot be encoded [seq={}, ts_secs={}]",
                                         seq, t);
    return;
  }
  sequence_numbers_.push_back(seq);
  timestamps_.push_back(t);
  last_recorded_ts_ = t;
  if (sequence_numbers_.size() > capacity_) {
    std::vector<std::uint64_t> seqs;
    std::vector<std::int64_t> times;
    seqs.reserve(capacity_);
    times.reserve(capacity_);
    for (std::size_t i = 0; i < sequence_numbers_.size(); i += 2) {
      seqs.push_back(sequence_numbers_[i]);
      times.push_back(timestamps_[i]);
    }
    sequence_numbers_ = std::move(seqs);
    timestamps_ = std::move(times);
  }
}

std::optional<SystemTime> SequenceTracker::find_ts(std::uint64_t seq, FindDirection direction) const {
  const std::size_t n = sequence_numbers_.size();
  if (n == 0) return std::nullopt;
  // Number of recorded numbers at or below seq; i is the last of them.
  const auto upper = std::upper_bound(sequence_numbers_.begin(), sequence_numbers_.end(), seq);
  const std::size_t count = static_cast<std::size_t>(upper - sequence_numbers_.begin());
  const std::size_t i = count == 0 ? 0 : count - 1;
  if (sequence_numbers_[i] == seq) return time_of_seconds(timestamps_[i]);
  const std::size_t j = sequence_numbers_[i] < seq ? i + 1 : i;
  if (direction == FindDirection::Down) {
    if (j == 0) return std::nullopt;
    return time_of_seconds(timestamps_[j - 1]);
  }
  if (j == n) return std::nullopt;
  return time_of_seconds(timestamps_[j]);
}

std::string SequenceTracker::debug_string() const {
  return fmt::format(
      "SequenceTracker {{ sequence_numbers: [{}], timestamps: [{}], capacity: {}, interval_secs: {}, "
      "last_recorded_ts: {} }}",
      fmt::join(sequence_numbers_, ", "), fmt::join(timestamps_, ", "), capacity_, interval_secs_,
      last_recorded_ts_ ? fmt::format("Some({})", *last_recorded_ts_) : std::string("None"));
}

std::vector<std::uint8_t> encode_gorilla_i64(std::span<const std::int64_t> values) {
  std::vector<std::int64_t> kept;
  kept.reserve(values.size());
  for (const std::int64_t v : values) {
    if (fits_after(kept, v)) kept.push_back(v);
  }
  BitWriter out;
  write_series(out, kept);
  return out.take();
}

std::expected<std::pair<std::vector<std::int64_t>, std::size_t>, std::string> decode_gorilla_i64_with_length(
    ByteView bytes) {
  BitReader in(bytes);
  const auto count = in.read(32);
  if (!count) return std::unexpected(std::string("Expected count first"));
  std::vector<std::int64_t> values;
  if (*count == 0) return std::pair{std::move(values), std::size_t{4}};
  const auto first = in.read(64);
  if (!first) return std::unexpected(std::string("Unexpected EOF: first value should be 64 bit"));
  // Every further value takes at least one bit.
  values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, in.remaining() + 1)));
  std::int64_t value = static_cast<std::int64_t>(*first);
  std::uint64_t delta = 0;
  values.push_back(value);
  for (std::uint64_t k = 1; k < *count; ++k) {
    const auto flag = in.read(1);
    if (!flag) return std::unexpected(std::string("Unexpected EOF reading prefix"));
    std::int64_t dod = 0;
    if (*flag == 1) {
      unsigned width = 32;
      for (const unsigned w : {7u, 9u, 12u}) {
        const auto bit = in.read(1);
        if (!bit) return std::unexpected(std::string("Unexpected EOF decoding Gorilla prefix"));
        if (*bit == 0) {
          width = w;
          break;
        }
      }
      const auto payload = in.read(width);
      if (!payload) return std::unexpected(fmt::format("Unexpected EOF reading {}-bit delta-of-delta", width));
      dod = sign_extend(*payload, width);
    }
    delta += static_cast<std::uint64_t>(dod);
    value = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) + delta);
    values.push_back(value);
  }
  return std::pair{std::move(values), in.consumed_bytes()};
}

quarn::base::Bytes encode_sequence_tracker(const SequenceTracker& tracker) {
  // Keep the pairs whose deltas of deltas fit in both series (all of them
  // unless thinning joined two far-apart neighbours).
  std::vector<std::int64_t> seqs;
  std::vector<std::int64_t> times;
  seqs.reserve(tracker.size());
  times.reserve(tracker.size());
  for (std::size_t i = 0; i < tracker.size(); ++i) {
    const auto seq = static_cast<std::int64_t>(tracker.sequence_numbers()[i]);
    const std::int64_t ts = tracker.timestamps()[i];
    if (fits_after(seqs, seq) && fits_after(times, ts)) {
      seqs.push_back(seq);
      times.push_back(ts);
    }
  }
  std::vector<std::uint8_t> out(5);
  out[0] = 1;
  quarn::base::store_le(out.data() + 1, static_cast<std::uint32_t>(seqs.size()));
  const auto first = encode_gorilla_i64(seqs);
  const auto second = encode_gorilla_i64(times);
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return quarn::base::Bytes::copy_from(out);
}

std::expected<SequenceTracker, std::string> decode_sequence_tracker(ByteView bytes) {
  if (bytes.empty()) return std::unexpected(std::string("Empty buffer"));
  if (bytes[0] != 1) return std::unexpected(fmt::format("Unsupported version: {}", bytes[0]));
  if (bytes.size() < 5) return std::unexpected(std::string("Buffer too small for length"));
  const auto n = quarn::base::load_le<std::uint32_t>(bytes.data() + 1);
  auto seqs = decode_gorilla_i64_with_length(bytes.subspan(5));
  if (!seqs) return std::unexpected(seqs.error());
  if (seqs->first.size() != n) {
    return std::unexpected(fmt::format("Expected {} sequence numbers, got {}", n, seqs->first.size()));
  }
  auto times = decode_gorilla_i64_with_length(bytes.subspan(5 + seqs->second));
  if (!times) return std::unexpected(times.error());
  if (times->first.size() != n) {
    return std::unexpected(fmt::format("Expected {} timestamps, got {}", n, times->first.size()));
  }
  std::vector<std::uint64_t> numbers;
  numbers.reserve(n);
  for (const std::int64_t v : seqs->first) numbers.push_back(static_cast<std::uint64_t>(v));
  // Inserts rely on both lists being non-decreasing; stored lists that are
  // not would stop a later insert, so they are refused here.
  if (!std::is_sorted(numbers.begin(), numbers.end())) {
    return std::unexpected(std::string("Sequence numbers are not monotonic"));
  }
  if (!std::is_sorted(times->first.begin(), times->first.end())) {
    return std::unexpected(std::string("Timestamps are not monotonic"));
  }
  return SequenceTracker::from_pairs(std::move(numbers), std::move(times->first));
}

}  // namespace voreldb
