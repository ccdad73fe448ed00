#include "db/encoding/v1/keys/data_scope.h"

#include <algorithm>

#include "base/endian.h"

namespace quarn::db::encoding::v1 {

std::array<std::uint8_t, 16> TenantId::prefix() const {
  std::array<std::uint8_t, 16> out;
  base::store_be(out.data(), high);
  base::store_be(out.data() + 8, low);
  return out;
}

std::optional<base::ByteView> DataScope::strip_key(base::ByteView key) const {
  if (!tenant_) return key;
  const auto prefix = tenant_->prefix();
  if (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin())) return std::nullopt;
  return key.subspan(prefix.size());
}

}  // namespace quarn::db::encoding::v1
