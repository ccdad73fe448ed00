#include "db/index_v2/work/partition.h"

#include <limits>

#include "base/endian.h"
#include "base/program_fault.h"

namespace quarn::db::index_v2::work {
namespace {

constexpr std::uint8_t kUnpartitionedTag = 0x01;
constexpr std::uint8_t kTenantValueTag = 0x02;

std::expected<void, IndexWorkModelError> check_tenant_value(const base::Bytes& value) {
  if (value.empty()) return std::unexpected(IndexWorkModelError::empty_tenant_partition());
  if (value.size() > TextPartition::kMaxTenantValueBytes) {
    return std::unexpected(IndexWorkModelError::oversized_field(
        IndexWorkModelError::kTenantPartitionField, value.size(),
        TextPartition::kMaxTenantValueBytes));
  }
  return {};
}

std::vector<std::uint8_t> tenant_canonical_bytes(base::ByteView value) {
  base::check_invariant(value.size() <= std::numeric_limits<std::uint32_t>::max(),
                        "bounded tenant value fits u32");
  std::vector<std::uint8_t> out(5 + value.size());
  out[0] = kTenantValueTag;
  base::store_be(out.data() + 1, static_cast<std::uint32_t>(value.size()));
  std::copy(value.begin(), value.end(), out.begin() + 5);
  return out;
}

PartitionFingerprint tenant_fingerprint(base::ByteView value) {
  base::check_invariant(value.size() <= std::numeric_limits<std::uint32_t>::max(),
                        "bounded tenant value fits u32");
  // Hashed as head, then value, so a large value is not copied.
  std::array<std::uint8_t, 5> head{kTenantValueTag};
  base::store_be(head.data() + 1, static_cast<std::uint32_t>(value.size()));
  base::Sha256 hasher;
  hasher.update(head);
  hasher.update(value);
  return hasher.finish();
}

}  // namespace

std::expected<TextPartition, IndexWorkModelError> TextPartition::try_tenant_value(
    base::Bytes value) {
  if (auto checked = check_tenant_value(value); !checked) {
    return std::unexpected(checked.error());
  }
  return TextPartition(std::move(value));
}

std::vector<std::uint8_t> TextPartition::canonical_bytes() const {
  if (!tenant_) return {kUnpartitionedTag};
  return tenant_canonical_bytes(value_);
}

PartitionFingerprint TextPartition::fingerprint() const {
  if (!tenant_) {
    const std::uint8_t tag = kUnpartitionedTag;
    return base::sha256(base::ByteView(&tag, 1));
  }
  return tenant_fingerprint(value_);
}

std::expected<VectorTenantPartition, IndexWorkModelError> VectorTenantPartition::try_new(
    base::Bytes value) {
  if (auto checked = check_tenant_value(value); !checked) {
    return std::unexpected(checked.error());
  }
  return VectorTenantPartition(std::move(value));
}

std::expected<VectorTenantPartition, IndexWorkModelError>
VectorTenantPartition::try_from_partition(const TextPartition& partition) {
  if (partition.is_unpartitioned()) {
    return std::unexpected(IndexWorkModelError::unpartitioned_vector_mapping());
  }
  return VectorTenantPartition(partition.tenant_value());
}

PartitionFingerprint VectorTenantPartition::fingerprint() const {
  return tenant_fingerprint(value_);
}

std::expected<SplitRef, IndexWorkModelError> SplitRef::try_new(const BlobRef& blob,
                                                                std::uint64_t footer_offset,
                                                                std::uint32_t footer_len,
                                                                std::uint32_t hotcache_len,
                                                                std::uint64_t total_size_bytes) {
  const auto refuse = [] { return std::unexpected(IndexWorkModelError::invalid_split_reference()); };
  if (footer_offset > std::numeric_limits<std::uint64_t>::max() - footer_len) return refuse();
  const std::uint64_t footer_end = footer_offset + footer_len;
  if (total_size_bytes == 0 || total_size_bytes != blob.size_bytes) return refuse();
  if (total_size_bytes < footer_end) return refuse();
  if (total_size_bytes < hotcache_len) return refuse();
  return SplitRef(blob, footer_offset, footer_len, hotcache_len, total_size_bytes);
}

}  // namespace quarn::db::index_v2::work
