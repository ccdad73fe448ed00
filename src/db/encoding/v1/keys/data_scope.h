// The data scope of a key or row: one tenant or the legacy unscoped space.
//
// Keys of a tenant scope begin with the 16-byte tenant id; unscoped keys have
// no prefix. Plain values; safe to use from any thread.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace quarn::db::encoding::v1 {

// An unsigned 128-bit tenant id; written high 64 bits then low 64 bits, each
// big-endian.
struct TenantId {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  static constexpr std::size_t kPrefixLength = 16;
  std::array<std::uint8_t, 16> prefix() const;
  friend auto operator<=>(const TenantId&, const TenantId&) = default;
};

class DataScope {
 public:
  static DataScope legacy_unscoped() { return DataScope(); }
  static DataScope tenant(TenantId id) { return DataScope(id); }

  bool is_tenant() const { return tenant_.has_value(); }
  const std::optional<TenantId>& tenant_id() const { return tenant_; }
  std::size_t prefix_length() const { return is_tenant() ? TenantId::kPrefixLength : 0; }

  // The key without its scope prefix; nothing for a key outside a tenant
  // scope. Unscoped keys come back unchanged.
  std::optional<base::ByteView> strip_key(base::ByteView key) const;

  friend bool operator==(const DataScope&, const DataScope&) = default;

 private:
  DataScope() = default;
  explicit DataScope(TenantId id) : tenant_(id) {}
  std::optional<TenantId> tenant_;
};

}  // namespace quarn::db::encoding::v1
