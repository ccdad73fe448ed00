#include "voreldb/tablestore/path_resolver.h"

#include <fmt/format.h>

#include "base/program_fault.h"
#include "voreldb/utils.h"

namespace voreldb {

quarn::objstore::Path PathResolver::table_path(const SsTableId& id) const {
  const auto external = external_roots_.find(id);
  const quarn::objstore::Path& root = external == external_roots_.end() ? root_ : external->second;
  const std::string relative = id.is_wal() ? fmt::format("{}/{:020}.sst", kWalDirectory, id.wal_id())
                                           : fmt::format("{}/{}.sst", kCompactedDirectory, id.ulid().to_string());
  auto path = root.join(relative);
  // Both segments are fixed ASCII text; joining them to a valid root cannot fail.
  if (!path) quarn::base::program_fault("table path could not be joined to the root");
  return std::move(*path);
}

std::expected<std::optional<SsTableId>, VorelDBError> PathResolver::parse_table_id(
    const quarn::objstore::Path& path) const {
  if (!path.starts_with(root_)) return std::nullopt;
  const auto segments = path.segments();
  const std::size_t root_len = root_.segments().size();
  if (segments.size() < root_len + 2) return std::nullopt;
  const std::string_view directory = segments[root_len];
  const std::string_view file = segments[root_len + 1];
  const std::string_view stem = file.substr(0, file.find('.'));
  const VorelDBError invalid(VorelDBError::Code::InvalidDBState);
  if (directory == kCompactedDirectory) {
    auto ulid = quarn::base::Ulid::parse(stem);
    if (!ulid) return std::unexpected(invalid);
    return SsTableId::compacted(*ulid);
  }
  if (directory == kWalDirectory) {
    const auto id = parse_u64_decimal(stem);
    if (!id) return std::unexpected(invalid);
    return SsTableId::wal(*id);
  }
  return std::nullopt;
}

}  // namespace voreldb
