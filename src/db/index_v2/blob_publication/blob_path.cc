#include "db/index_v2/blob_publication/blob_path.h"

#include "base/bytes.h"
#include "base/hex.h"

namespace quarn::db::index_v2::blob_publication {

std::string blob_object_store_path_text(std::string_view prefix, const std::array<std::uint8_t, 32>& hash) {
  const auto first = prefix.find_first_not_of('/');
  const std::string_view trimmed =
      first == std::string_view::npos ? std::string_view{} : prefix.substr(first, prefix.find_last_not_of('/') - first + 1);
  std::string path;
  if (!trimmed.empty()) {
    path.append(trimmed);
    path.push_back('/');
  }
  path.append("fts/blobs/");
  path.append(base::to_hex(base::ByteView(hash.data(), hash.size())));
  return path;
}

std::expected<objstore::Path, objstore::Error> blob_object_store_path(std::string_view prefix,
                                                                      const std::array<std::uint8_t, 32>& hash) {
  return objstore::Path::parse(blob_object_store_path_text(prefix, hash));
}

}  // namespace quarn::db::index_v2::blob_publication
