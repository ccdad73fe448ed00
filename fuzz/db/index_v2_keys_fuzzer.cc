// Index record keys: the scoped parser, the global parser and the graph key
// parser under both kinds of scope never crash, and every key they accept
// encodes back to the bytes it was parsed from, at its computed length.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/key.h"

using namespace quarn::db::encoding::v1;

namespace {

template <class T>
void check_round_trip(const T& key, quarn::base::ByteView input) {
  const auto bytes = key.to_bytes();
  if (bytes.size() != key.encoded_len()) std::abort();
  if (!std::ranges::equal(bytes.view(), input)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quarn::base::ByteView input(data, size);
  if (const auto scoped = IndexV2Key::parse_from_slice(input)) check_round_trip(*scoped, input);
  if (const auto global = GlobalIndexV2Key::parse_from_slice(input)) {
    check_round_trip(*global, input);
    if (!std::ranges::equal(Key(*global).to_bytes().view(), input)) std::abort();
  }
  const DataScope scopes[] = {DataScope::legacy_unscoped(), DataScope::tenant(TenantId{0, 1})};
  for (const DataScope& scope : scopes) {
    const auto key = Key::parse_from_slice(scope, input);
    if (!key) continue;
    if (!std::ranges::equal(key->to_bytes().view(), input)) std::abort();
  }
  return 0;
}
