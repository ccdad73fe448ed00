// The bloom filter policy.
//
// Encoding: k (probe count) as u16 big-endian, then the bitmap, m = 8 × its
// length bits, bit i at 1 << (i mod 8) of byte i / 8. An item hashes to one
// SipHash-1-3 value under the all-zero key; its k probe positions derive from
// that hash arithmetically (see `probes_for_key`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voreldb/filter/filter.h"

namespace voreldb {

// SipHash-1-3 with the all-zero 128-bit key over exactly the item's bytes.
std::uint64_t filter_hash(quarn::base::ByteView item);

// The k probed bit positions of a hash in a bitmap of m bits (m ≥ 1).
std::vector<std::uint32_t> probes_for_key(std::uint64_t hash, std::uint16_t k, std::uint64_t m);

// Probe count for a bits-per-key setting: trunc(f32(bits) × 0.69f), at most 65,535.
std::uint16_t bloom_probe_count(std::uint32_t bits_per_key);

class BloomFilter final : public Filter {
 public:
  BloomFilter(std::vector<std::uint8_t> bitmap, std::uint16_t k,
              std::shared_ptr<const FilterPrefixExtractor> extractor, bool whole_key_filtering)
      : bitmap_(std::move(bitmap)), k_(k), extractor_(std::move(extractor)), whole_key_(whole_key_filtering) {}

  bool might_match(const FilterQuery& query) const override;
  void encode(std::vector<std::uint8_t>& out) const override;
  std::size_t size() const override { return bitmap_.size(); }
  SharedFilter clamp_allocated_size() const override;

  std::uint16_t num_probes() const { return k_; }
  const std::vector<std::uint8_t>& bitmap() const { return bitmap_; }

 private:
  std::vector<std::uint8_t> bitmap_;
  std::uint16_t k_;
  std::shared_ptr<const FilterPrefixExtractor> extractor_;
  bool whole_key_;
};

class BloomFilterBuilder final : public FilterBuilder {
 public:
  BloomFilterBuilder(std::shared_ptr<const FilterPrefixExtractor> extractor, std::uint32_t bits_per_key,
                     bool whole_key_filtering)
      : extractor_(std::move(extractor)), bits_per_key_(bits_per_key), whole_key_(whole_key_filtering) {}

  void add_entry(const RowEntry& row) override;
  SharedFilter build() && override;

 private:
  std::vector<std::uint64_t> hashes_;
  std::optional<std::vector<std::uint8_t>> last_prefix_;
  std::shared_ptr<const FilterPrefixExtractor> extractor_;
  std::uint32_t bits_per_key_;
  bool whole_key_;
};

class BloomFilterPolicy final : public FilterPolicy {
 public:
  static constexpr const char* kDefaultName = "_bf";

  BloomFilterPolicy(std::string name, std::shared_ptr<const FilterPrefixExtractor> extractor,
                    std::uint32_t bits_per_key, bool whole_key_filtering)
      : name_(std::move(name)),
        extractor_(std::move(extractor)),
        bits_per_key_(bits_per_key),
        whole_key_(whole_key_filtering) {}
  // "_bf", 10 bits per key, whole-key filtering, no prefix extractor.
  static std::shared_ptr<const BloomFilterPolicy> default_policy();

  const std::string& name() const override { return name_; }
  std::unique_ptr<FilterBuilder> builder() const override;
  std::expected<SharedFilter, VorelDBError> decode(quarn::base::ByteView bytes) const override;
  std::size_t estimate_size(std::uint64_t num_keys) const override;

 private:
  std::string name_;
  std::shared_ptr<const FilterPrefixExtractor> extractor_;
  std::uint32_t bits_per_key_;
  bool whole_key_;
};

// The policies a database uses unless told otherwise: the default bloom policy.
std::vector<SharedFilterPolicy> default_filter_policies();

}  // namespace voreldb
