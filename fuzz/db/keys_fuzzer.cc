// Graph keys under both kinds of scope: parsing never crashes, and a parsed
// key encodes back to the bytes it was parsed from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "db/encoding/v1/keys/key.h"

using namespace quarn::db::encoding::v1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quarn::base::ByteView input(data, size);
  const DataScope scopes[] = {DataScope::legacy_unscoped(), DataScope::tenant(TenantId{0, 1})};
  for (const DataScope& scope : scopes) {
    const auto key = Key::parse_from_slice(scope, input);
    if (!key) continue;
    const auto bytes = key->to_bytes();
    if (!std::ranges::equal(bytes.view(), input)) std::abort();
  }
  return 0;
}
