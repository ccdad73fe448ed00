// Dense sets of document numbers.
//
// `BitSet` is built in memory; its serialized form (the payload of a
// segment's ".del" file) is, little-endian:
//
//   max_value u32 | ceil(max_value / 64) words u64
//
// where word b holds elements 64b..64b+63, element 64b + i in bit i; so
// element e is bit e % 8 of byte e / 8 of the word area. `ReadOnlyBitSet`
// reads that form in place from `OwnedBytes`. Caller errors (an element past
// the buckets, intersecting sets of different sizes) are program faults;
// stored payloads that do not fit the form are refused with an I/O error.
//
// Thread-safety: BitSet is thread-compatible; ReadOnlyBitSet is immutable.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/common/io_error.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/common/writer.h"

namespace orvane {

// The elements 0..63 of one bucket; element i is bit i.
class TinySet {
 public:
  constexpr TinySet() = default;
  constexpr explicit TinySet(std::uint64_t bits) : bits_(bits) {}
  static constexpr TinySet empty() { return TinySet(); }
  static constexpr TinySet singleton(std::uint32_t e) { return TinySet(std::uint64_t{1} << e); }
  // Elements 0..upper_bound - 1 (upper_bound <= 64).
  static constexpr TinySet range_lower(std::uint32_t upper_bound) {
    return TinySet(upper_bound >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << upper_bound) - 1);
  }

  constexpr std::uint64_t bits() const { return bits_; }
  constexpr bool is_empty() const { return bits_ == 0; }
  constexpr std::uint32_t len() const { return static_cast<std::uint32_t>(std::popcount(bits_)); }
  constexpr bool contains(std::uint32_t e) const { return (bits_ >> e) & 1; }
  // True when the element was absent.
  constexpr bool insert_mut(std::uint32_t e) {
    const bool absent = !contains(e);
    bits_ |= std::uint64_t{1} << e;
    return absent;
  }
  // True when the element was present.
  constexpr bool remove_mut(std::uint32_t e) {
    const bool present = contains(e);
    bits_ &= ~(std::uint64_t{1} << e);
    return present;
  }
  constexpr TinySet intersect(TinySet other) const { return TinySet(bits_ & other.bits_); }
  // Removes and returns the smallest element.
  constexpr std::optional<std::uint32_t> pop_lowest() {
    if (bits_ == 0) return std::nullopt;
    const auto lowest = static_cast<std::uint32_t>(std::countr_zero(bits_));
    bits_ &= bits_ - 1;
    return lowest;
  }
  friend constexpr bool operator==(TinySet, TinySet) = default;

 private:
  std::uint64_t bits_ = 0;
};

class ReadOnlyBitSet;

class BitSet {
 public:
  static BitSet with_max_value(std::uint32_t max_value);
  // Every element 0..max_value - 1 set.
  static BitSet with_max_value_and_full(std::uint32_t max_value);

  // Bucket e / 64 must exist (a program fault otherwise).
  void insert(std::uint32_t e);
  void remove(std::uint32_t e);
  bool contains(std::uint32_t e) const;
  std::uint64_t len() const { return len_; }
  std::uint32_t max_value() const { return max_value_; }
  std::size_t num_buckets() const { return tinysets_.size(); }
  TinySet tinyset(std::size_t bucket) const;
  // The smallest bucket >= `bucket` holding an element; none past the last.
  // `bucket` > num_buckets() is a program fault.
  std::optional<std::size_t> first_non_empty_bucket(std::size_t bucket) const;
  // Keeps only the elements `other` has too; buckets `other` lacks are kept
  // and not counted.
  void intersect_update(const ReadOnlyBitSet& other);
  // Writes the serialized form, then flushes the writer.
  IoResult<void> serialize(Write& writer) const;

 private:
  BitSet(std::vector<TinySet> tinysets, std::uint64_t len, std::uint32_t max_value)
      : tinysets_(std::move(tinysets)), len_(len), max_value_(max_value) {}
  TinySet& bucket_of(std::uint32_t e);

  std::vector<TinySet> tinysets_;
  std::uint64_t len_;
  std::uint32_t max_value_;
};

class ReadOnlyBitSet {
 public:
  // Reads the serialized form in place. Refused with InvalidData: a payload
  // under 4 bytes, a word area that is not a multiple of 8 bytes, or fewer
  // words than max_value needs.
  static IoResult<ReadOnlyBitSet> open(OwnedBytes bytes);

  // Elements past the stored words are absent.
  bool contains(std::uint32_t e) const;
  std::uint32_t max_value() const { return max_value_; }
  std::size_t num_words() const { return data_.len() / 8; }
  std::uint64_t word(std::size_t i) const;
  const OwnedBytes& data() const { return data_; }
  // The population count of all words.
  std::uint64_t len() const;
  // Calls f(e) for each element below max_value, ascending.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t w = 0; w < num_words(); ++w) {
      TinySet bits(word(w));
      while (auto bit = bits.pop_lowest()) {
        const std::uint64_t e = w * 64 + *bit;
        if (e >= max_value_) return;
        f(static_cast<std::uint32_t>(e));
      }
    }
  }
  std::vector<std::uint32_t> to_vec() const;

 private:
  ReadOnlyBitSet(OwnedBytes data, std::uint32_t max_value) : data_(std::move(data)), max_value_(max_value) {}
  friend ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet& left, const ReadOnlyBitSet& other);

  OwnedBytes data_;
  std::uint32_t max_value_;
};

// The word-wise AND of two sets of the same max_value and size (a program
// fault otherwise).
ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet& left, const ReadOnlyBitSet& other);

}  // namespace orvane
