// Small values for the index operation tests: cursors, ids, identities,
// progresses of every family and fresh records.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/operation/progress.h"
#include "db/index_v2/operation/record.h"
#include "index_v2/test_util.h"

namespace quarn::db::index_v2::operation::testing {

inline IndexCursor cursor(std::vector<std::uint8_t> bytes) {
  auto value = IndexCursor::try_new(bytes);
  if (!value) std::abort();
  return std::move(*value);
}

inline IndexCursor cursor(std::string_view text) {
  return cursor(std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline base::Uuid uuid(std::uint8_t fill) {
  base::Uuid::ByteArray bytes;
  bytes.fill(fill);
  return base::Uuid(bytes);
}

inline model::TextUploadIntentId intent(std::uint8_t fill) { return model::TextUploadIntentId(uuid(fill)); }

inline model::IndexIdentity identity(model::IndexIdentityFamily family) {
  return {family, model::IndexElementKind::Node, model::testing::component("Doc"),
          model::testing::component("body")};
}

inline model::IndexIdentityFamily identity_family_of(IndexOperationFamily family) {
  switch (family) {
    case IndexOperationFamily::Secondary:
      return model::IndexIdentityFamily::SecondaryEquality;
    case IndexOperationFamily::Vector:
      return model::IndexIdentityFamily::Vector;
    case IndexOperationFamily::Text:
      break;
  }
  return model::IndexIdentityFamily::Text;
}

inline SourceScanProgress fresh_scan() { return SourceScanProgress{cursor("z"), std::nullopt, {}}; }

// The first progress of a build of `family`: a scan from the start.
inline IndexOperationProgress build_start(IndexOperationFamily family) {
  switch (family) {
    case IndexOperationFamily::Secondary:
      return SecondaryBuildProgress{SecondaryBuildStage(Phase<SecondaryBuildPhase::Scan, SourceScanProgress>{fresh_scan()})};
    case IndexOperationFamily::Vector:
      return VectorBuildProgress{VectorBuildStage(Phase<VectorBuildPhase::Scan, SourceScanProgress>{fresh_scan()})};
    case IndexOperationFamily::Text:
      break;
  }
  return TextBuildProgress{TextBuildStage(Phase<TextBuildPhase::Scan, SourceScanProgress>{fresh_scan()})};
}

inline IndexOperationProgress start(IndexOperationKind kind, IndexOperationFamily family) {
  return kind == IndexOperationKind::Build ? build_start(family)
                                           : IndexOperationProgress::drop_start(family);
}

// A record as an index statement creates it: operation revision 1, attempt
// 0, queued without a retry time.
inline IndexOperationRecord fresh_record(IndexOperationKind kind, IndexOperationFamily family) {
  auto record = IndexOperationRecord::try_new(
      model::IndexOperationId(uuid(0x11)), model::IndexId(7), identity(identity_family_of(family)),
      model::IndexGenerationId(3), 1, 1, kind, family, start(kind, family), 0,
      IndexOperationExecutionState{IndexOperationExecutionState::Queued{}});
  if (!record) std::abort();
  return std::move(*record);
}

}  // namespace quarn::db::index_v2::operation::testing
