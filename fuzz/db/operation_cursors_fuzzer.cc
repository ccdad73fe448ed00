// Stored operation cursors: whatever bytes a cursor holds, the cursor checks
// of an operation's progress answer valid or invalid and never stop the
// process. The first byte picks the scope (even: a tenant, odd: the unscoped
// space); the rest is the cursor.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "db/index_v2/operation/cursor_checks.h"

namespace op = quarn::db::index_v2::operation;
namespace v1 = quarn::db::encoding::v1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const v1::DataScope scope = (data[0] & 1) == 0 ? v1::DataScope::tenant(v1::TenantId{0x0102030405060708, 0x090A0B0C0D0E0F10})
                                                 : v1::DataScope::legacy_unscoped();
  const quarn::base::ByteView key(data + 1, size - 1);
  const bool valid = op::complete_cursor_is_valid(scope, key);

  const auto cursor = op::IndexCursor::try_new(key);
  if (!cursor) return 0;
  // A whole progress answers as its one cursor does.
  const op::IndexOperationProgress progress = op::SecondaryDropProgress{op::SecondaryCleanupProgress(
      op::Phase<op::CleanupPhase::DeleteEntries, op::PrefixScanProgress>{{*cursor, {}}})};
  if (op::operation_cursors_are_valid(scope, progress) != valid) std::abort();

  const auto partition =
      op::TextManifestPartitionValidation::try_new({}, quarn::db::index_v2::model::TextManifestRevision(3), 2, 2, 1, 1);
  if (!partition) std::abort();
  const bool fits = op::pages_lane_cursor_fits_partition(
      scope, op::TextManifestPageValidationProgress::Pages{*cursor, *partition, {}});
  // A page key of the partition is a well-formed key of the scope.
  if (fits && !valid) std::abort();
  return 0;
}
