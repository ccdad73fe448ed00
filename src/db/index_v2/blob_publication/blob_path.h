// Where a content-addressed text blob lives in the object store:
// "{prefix}/fts/blobs/{64 lower-case hex digits of its SHA-256}", the prefix
// trimmed of '/' at both ends, or "fts/blobs/{hex}" when nothing remains.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "objstore/error.h"
#include "objstore/path.h"

namespace quarn::db::index_v2::blob_publication {

std::string blob_object_store_path_text(std::string_view prefix, const std::array<std::uint8_t, 32>& hash);

// The path as an object path. Fails only when the prefix itself is no valid
// object path (an empty, "." or ".." segment inside it).
std::expected<objstore::Path, objstore::Error> blob_object_store_path(std::string_view prefix,
                                                                      const std::array<std::uint8_t, 32>& hash);

}  // namespace quarn::db::index_v2::blob_publication
