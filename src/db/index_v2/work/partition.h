// Tenant partitions of text and vector index generations, with their
// canonical bytes and SHA-256 fingerprints, and the content addresses of
// text blobs and of the splits inside them.
//
// The fingerprint is the partition component of the keys of manifest roots
// and pages, build artifacts, text entity states and vector partition
// mappings; a text and a vector partition of one tenant value share it.
//
// Thread-safety: plain immutable values; a tenant value's bytes are shared
// between copies, never changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "base/bytes.h"
#include "base/sha256.h"
#include "db/index_v2/work/error.h"

namespace quarn::db::index_v2::work {

using PartitionFingerprint = base::Sha256Digest;

class TextPartition {
 public:
  static constexpr std::size_t kMaxTenantValueBytes = 16 * 1024 * 1024;

  static TextPartition unpartitioned() { return TextPartition(); }
  // EmptyTenantPartition, then OversizedField above kMaxTenantValueBytes.
  static std::expected<TextPartition, IndexWorkModelError> try_tenant_value(base::Bytes value);

  bool is_unpartitioned() const { return !tenant_; }
  // TenantValue only: the tenant value; empty for Unpartitioned.
  const base::Bytes& tenant_value() const { return value_; }

  // 0x01 for Unpartitioned; 0x02, the value's length as a big-endian u32,
  // then the value for a TenantValue.
  std::vector<std::uint8_t> canonical_bytes() const;
  // SHA-256 of the canonical bytes.
  PartitionFingerprint fingerprint() const;

  friend bool operator==(const TextPartition&, const TextPartition&) = default;

 private:
  TextPartition() = default;
  explicit TextPartition(base::Bytes value) : tenant_(true), value_(std::move(value)) {}

  bool tenant_ = false;
  base::Bytes value_;
};

// Always a tenant value; a vector generation has no unpartitioned form.
class VectorTenantPartition {
 public:
  // The same checks as TextPartition::try_tenant_value.
  static std::expected<VectorTenantPartition, IndexWorkModelError> try_new(base::Bytes value);
  // The value of a TenantValue; UnpartitionedVectorMapping for Unpartitioned.
  static std::expected<VectorTenantPartition, IndexWorkModelError> try_from_partition(
      const TextPartition& partition);

  const base::Bytes& value() const { return value_; }
  // The fingerprint of the text TenantValue with the same bytes.
  PartitionFingerprint fingerprint() const;

  friend bool operator==(const VectorTenantPartition&, const VectorTenantPartition&) = default;

 private:
  explicit VectorTenantPartition(base::Bytes value) : value_(std::move(value)) {}
  base::Bytes value_;
};

// The content address of one blob: SHA-256 of its bytes and its length.
struct BlobRef {
  std::array<std::uint8_t, 32> sha256{};
  std::uint64_t size_bytes = 0;
  friend bool operator==(const BlobRef&, const BlobRef&) = default;
};

// Where one text split lives inside a blob; a split fills its whole blob.
class SplitRef {
 public:
  // InvalidSplitReference unless the footer end fits in 64 bits, the total
  // size is non-zero and equals the blob's size, and both the footer and
  // the hot cache fit inside the total size.
  static std::expected<SplitRef, IndexWorkModelError> try_new(const BlobRef& blob,
                                                              std::uint64_t footer_offset,
                                                              std::uint32_t footer_len,
                                                              std::uint32_t hotcache_len,
                                                              std::uint64_t total_size_bytes);

  const BlobRef& blob() const { return blob_; }
  std::uint64_t footer_offset() const { return footer_offset_; }
  std::uint32_t footer_len() const { return footer_len_; }
  std::uint32_t hotcache_len() const { return hotcache_len_; }
  std::uint64_t total_size_bytes() const { return total_size_bytes_; }

  friend bool operator==(const SplitRef&, const SplitRef&) = default;

 private:
  SplitRef(const BlobRef& blob, std::uint64_t footer_offset, std::uint32_t footer_len,
           std::uint32_t hotcache_len, std::uint64_t total_size_bytes)
      : blob_(blob),
        footer_offset_(footer_offset),
        footer_len_(footer_len),
        hotcache_len_(hotcache_len),
        total_size_bytes_(total_size_bytes) {}

  BlobRef blob_;
  std::uint64_t footer_offset_;
  std::uint32_t footer_len_;
  std::uint32_t hotcache_len_;
  std::uint64_t total_size_bytes_;
};

}  // namespace quarn::db::index_v2::work
