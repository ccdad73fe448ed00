#include "orvane/common/bitset.h"

#include <fmt/format.h>

#include "base/endian.h"
#include "base/program_fault.h"
#include "base/try.h"

namespace orvane {

using quarn::base::program_fault;

namespace {
std::size_t buckets_for(std::uint32_t max_value) { return (static_cast<std::size_t>(max_value) + 63) / 64; }

void check_bucket(std::size_t bucket, std::size_t count) {
  if (bucket >= count) {
    program_fault(fmt::format("index out of bounds: the len is {} but the index is {}", count, bucket));
  }
}
}  // namespace

BitSet BitSet::with_max_value(std::uint32_t max_value) {
  return BitSet(std::vector<TinySet>(buckets_for(max_value)), 0, max_value);
}

BitSet BitSet::with_max_value_and_full(std::uint32_t max_value) {
  std::vector<TinySet> tinysets(buckets_for(max_value), TinySet(~std::uint64_t{0}));
  if (max_value % 64 != 0) tinysets.back() = TinySet::range_lower(max_value % 64);
  return BitSet(std::move(tinysets), max_value, max_value);
}

TinySet& BitSet::bucket_of(std::uint32_t e) {
  check_bucket(e / 64, tinysets_.size());
  return tinysets_[e / 64];
}

void BitSet::insert(std::uint32_t e) {
  if (bucket_of(e).insert_mut(e % 64)) ++len_;
}

void BitSet::remove(std::uint32_t e) {
  if (bucket_of(e).remove_mut(e % 64)) --len_;
}

bool BitSet::contains(std::uint32_t e) const {
  check_bucket(e / 64, tinysets_.size());
  return tinysets_[e / 64].contains(e % 64);
}

TinySet BitSet::tinyset(std::size_t bucket) const {
  check_bucket(bucket, tinysets_.size());
  return tinysets_[bucket];
}

std::optional<std::size_t> BitSet::first_non_empty_bucket(std::size_t bucket) const {
  if (bucket > tinysets_.size()) {
    program_fault(fmt::format("range start index {} out of range for slice of length {}", bucket, tinysets_.size()));
  }
  for (std::size_t b = bucket; b < tinysets_.size(); ++b) {
    if (!tinysets_[b].is_empty()) return b;
  }
  return std::nullopt;
}

void BitSet::intersect_update(const ReadOnlyBitSet& other) {
  const std::size_t n = std::min(tinysets_.size(), other.num_words());
  std::uint64_t len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    tinysets_[i] = tinysets_[i].intersect(TinySet(other.word(i)));
    len += tinysets_[i].len();
  }
  len_ = len;
}

IoResult<void> BitSet::serialize(Write& writer) const {
  std::vector<std::uint8_t> out(4 + 8 * tinysets_.size());
  quarn::base::store_le<std::uint32_t>(out.data(), max_value_);
  for (std::size_t i = 0; i < tinysets_.size(); ++i) {
    quarn::base::store_le<std::uint64_t>(out.data() + 4 + 8 * i, tinysets_[i].bits());
  }
  QUARN_TRY(writer.write_all(out));
  return writer.flush();
}

IoResult<ReadOnlyBitSet> ReadOnlyBitSet::open(OwnedBytes bytes) {
  if (bytes.len() < 4) {
    return invalid_data(fmt::format("Corrupted bitset: {} bytes cannot hold the 4-byte max value", bytes.len()));
  }
  auto [head, words] = std::move(bytes).split(4);
  const auto max_value = quarn::base::load_le<std::uint32_t>(head.data());
  if (words.len() % 8 != 0) {
    return invalid_data(fmt::format("Corrupted bitset: a word area of {} bytes is not a multiple of 8", words.len()));
  }
  if (words.len() / 8 < buckets_for(max_value)) {
    return invalid_data(fmt::format("Corrupted bitset: max value {} needs {} words, found {}", max_value,
                                    buckets_for(max_value), words.len() / 8));
  }
  return ReadOnlyBitSet(std::move(words), max_value);
}

bool ReadOnlyBitSet::contains(std::uint32_t e) const {
  const std::size_t byte = e / 8;
  if (byte >= data_.len()) return false;
  return (data_[byte] >> (e % 8)) & 1;
}

std::uint64_t ReadOnlyBitSet::word(std::size_t i) const {
  check_bucket(i, num_words());
  return quarn::base::load_le<std::uint64_t>(data_.data() + 8 * i);
}

std::uint64_t ReadOnlyBitSet::len() const {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < num_words(); ++i) count += static_cast<std::uint64_t>(std::popcount(word(i)));
  return count;
}

std::vector<std::uint32_t> ReadOnlyBitSet::to_vec() const {
  std::vector<std::uint32_t> out;
  for_each([&](std::uint32_t e) { out.push_back(e); });
  return out;
}

ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet& left, const ReadOnlyBitSet& other) {
  if (left.max_value() != other.max_value()) {
    program_fault(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", left.max_value(),
                              other.max_value()));
  }
  if (left.data().len() != other.data().len()) {
    program_fault(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", left.data().len(),
                              other.data().len()));
  }
  std::vector<std::uint8_t> out(left.data().len());
  for (std::size_t i = 0; i < left.num_words(); ++i) {
    quarn::base::store_le<std::uint64_t>(out.data() + 8 * i, left.word(i) & other.word(i));
  }
  return ReadOnlyBitSet(OwnedBytes(std::move(out)), left.max_value());
}

}  // namespace orvane
