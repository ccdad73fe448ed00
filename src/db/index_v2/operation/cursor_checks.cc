#include "db/index_v2/operation/cursor_checks.h"

#include <algorithm>
#include <limits>

#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/key.h"

namespace quarn::db::index_v2::operation {

namespace v1 = encoding::v1;

bool complete_cursor_is_valid(const v1::DataScope& scope, base::ByteView key) {
  constexpr std::size_t kSentinel = v1::GlobalIndexV2Key::kSentinelLength;
  if (key.size() >= kSentinel &&
      std::all_of(key.begin(), key.begin() + kSentinel,
                  [](std::uint8_t b) { return b == v1::GlobalIndexV2Key::kSentinelByte; })) {
    return v1::GlobalIndexV2Key::parse_from_slice(key).has_value();
  }
  return v1::Key::parse_from_slice(scope, key).has_value();
}

bool operation_cursors_are_valid(const v1::DataScope& scope,
                                 const IndexOperationProgress& progress) {
  return progress.cursors_are_valid(
      [&](const IndexCursor& cursor) { return complete_cursor_is_valid(scope, cursor.bytes()); });
}

bool pages_lane_cursor_fits_partition(const v1::DataScope& scope,
                                      const TextManifestPageValidationProgress::Pages& lane) {
  if (!lane.cursor || !lane.partition) return false;
  const auto logical = scope.strip_key(lane.cursor->bytes());
  if (!logical) return false;
  const auto key = v1::IndexV2Key::parse_from_slice(*logical);
  if (!key) return false;
  const auto* page = std::get_if<v1::IndexV2Key::TextManifestPage>(&key->get());
  if (page == nullptr || page->partition != lane.partition->fingerprint()) return false;
  return page->page < std::numeric_limits<std::uint32_t>::max() &&
         page->page + 1 == lane.partition->next_page();
}

}  // namespace quarn::db::index_v2::operation
