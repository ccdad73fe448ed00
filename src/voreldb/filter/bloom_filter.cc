#include "voreldb/filter/bloom_filter.h"

#include <algorithm>
#include <fmt/format.h>

#include "base/endian.h"
#include "base/program_fault.h"
#include "base/siphash.h"
#include "voreldb/format/format_errors.h"

namespace voreldb {

using quarn::base::ByteView;

std::uint64_t filter_hash(ByteView item) { return quarn::base::siphash13(item, quarn::base::SipKey{0, 0}); }

std::vector<std::uint32_t> probes_for_key(std::uint64_t hash, std::uint16_t k, std::uint64_t m) {
  std::vector<std::uint32_t> probes(k);
  std::uint64_t x = hash & 0xFFFFFFFFu;
  std::uint64_t d = (hash >> 32) % m;
  for (std::uint16_t i = 0; i < k; ++i) {
    x %= m;
    probes[i] = static_cast<std::uint32_t>(x);
    d = (d + i) % m;
    x += d;
  }
  return probes;
}

std::uint16_t bloom_probe_count(std::uint32_t bits_per_key) {
  const float k = static_cast<float>(bits_per_key) * 0.69f;
  return static_cast<std::uint16_t>(std::min(65535.0f, k));
}

// ---- BloomFilter ------------------------------------------------------------

bool BloomFilter::might_match(const FilterQuery& query) const {
  ByteView item = query.bytes.view();
  if (!(query.target == FilterQuery::Target::Key && whole_key_)) {
    if (!extractor_) return true;
    const auto n = extractor_->prefix_len(item);
    if (!n || *n > item.size()) return true;
    item = item.first(*n);
  }
  // An empty bitmap has nothing to probe (modulus 0): it can rule nothing out.
  if (bitmap_.empty()) return true;
  const std::uint64_t m = 8 * static_cast<std::uint64_t>(bitmap_.size());
  for (std::uint32_t bit : probes_for_key(filter_hash(item), k_, m)) {
    if ((bitmap_[bit / 8] & (1u << (bit % 8))) == 0) return false;
  }
  return true;
}

void BloomFilter::encode(std::vector<std::uint8_t>& out) const {
  std::uint8_t header[2];
  quarn::base::store_be<std::uint16_t>(header, k_);
  out.insert(out.end(), header, header + 2);
  out.insert(out.end(), bitmap_.begin(), bitmap_.end());
}

SharedFilter BloomFilter::clamp_allocated_size() const {
  std::vector<std::uint8_t> bitmap(bitmap_.begin(), bitmap_.end());
  return std::make_shared<BloomFilter>(std::move(bitmap), k_, extractor_, whole_key_);
}

// ---- BloomFilterBuilder -----------------------------------------------------

void BloomFilterBuilder::add_entry(const RowEntry& row) {
  const ByteView key = row.key.view();
  if (extractor_) {
    if (const auto n = extractor_->prefix_len(key)) {
      if (*n > key.size()) {
        quarn::base::program_fault(fmt::format(
            "PrefixExtractor returned a prefix length ({}) greater than the key length ({})", *n, key.size()));
      }
      const ByteView prefix = key.first(*n);
      if (!last_prefix_ || !std::ranges::equal(*last_prefix_, prefix)) {
        hashes_.push_back(filter_hash(prefix));
        last_prefix_.emplace(prefix.begin(), prefix.end());
      }
    }
  }
  if (whole_key_) hashes_.push_back(filter_hash(key));
}

SharedFilter BloomFilterBuilder::build() && {
  const std::uint32_t bits = bits_per_key_ * static_cast<std::uint32_t>(hashes_.size());
  const std::size_t bytes = (static_cast<std::size_t>(bits) + 7) / 8;
  std::vector<std::uint8_t> bitmap(bytes, 0);
  const std::uint16_t k = bloom_probe_count(bits_per_key_);
  const std::uint64_t m = 8 * static_cast<std::uint64_t>(bytes);
  if (m > 0) {
    for (std::uint64_t hash : hashes_) {
      for (std::uint32_t bit : probes_for_key(hash, k, m)) bitmap[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  return std::make_shared<BloomFilter>(std::move(bitmap), k, extractor_, whole_key_);
}

// ---- BloomFilterPolicy ------------------------------------------------------

std::shared_ptr<const BloomFilterPolicy> BloomFilterPolicy::default_policy() {
  return std::make_shared<BloomFilterPolicy>(kDefaultName, nullptr, 10, true);
}

std::unique_ptr<FilterBuilder> BloomFilterPolicy::builder() const {
  return std::make_unique<BloomFilterBuilder>(extractor_, bits_per_key_, whole_key_);
}

std::expected<SharedFilter, VorelDBError> BloomFilterPolicy::decode(ByteView bytes) const {
  if (bytes.size() < 2) return std::unexpected(format_errors::invalid_filter_block());
  const std::uint16_t k = quarn::base::load_be<std::uint16_t>(bytes.data());
  std::vector<std::uint8_t> bitmap(bytes.begin() + 2, bytes.end());
  return std::make_shared<BloomFilter>(std::move(bitmap), k, extractor_, whole_key_);
}

std::size_t BloomFilterPolicy::estimate_size(std::uint64_t num_keys) const {
  quarn::base::check_invariant(num_keys <= 0xFFFFFFFFu, "num_keys should fit in u32");
  const std::uint32_t bits = static_cast<std::uint32_t>(num_keys) * bits_per_key_;
  return (static_cast<std::size_t>(bits) + 7) / 8 + 2;
}

std::vector<SharedFilterPolicy> default_filter_policies() { return {BloomFilterPolicy::default_policy()}; }

}  // namespace voreldb
