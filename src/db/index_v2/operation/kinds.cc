#include "db/index_v2/operation/kinds.h"

namespace quarn::db::index_v2::operation {

std::string_view debug_name(IndexOperationKind kind) {
  return kind == IndexOperationKind::Build ? "Build" : "Drop";
}

std::string_view debug_name(IndexOperationFamily family) {
  switch (family) {
    case IndexOperationFamily::Secondary:
      return "Secondary";
    case IndexOperationFamily::Vector:
      return "Vector";
    case IndexOperationFamily::Text:
      return "Text";
  }
  return "Unknown";
}

std::expected<IndexCursor, IndexOperationModelError> IndexCursor::try_new(base::ByteView bytes) {
  if (bytes.size() > kMaxBytes) {
    return std::unexpected(IndexOperationModelError::oversized_cursor(bytes.size(), kMaxBytes));
  }
  return IndexCursor(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace quarn::db::index_v2::operation
