// The head file of a cached object: its metadata and attributes as one
// compact UTF-8 JSON object, `LocalCacheHead`, with the keys location,
// last_modified (RFC 3339, UTC), size, e_tag, version (strings or null) and
// attributes (an object of strings), written in that order.
//
// Attributes keep their own names. The object store's attributes are user
// metadata only, so the header-style names ("Content-Type", ...) never collide
// with them, and a head that carries such a name reads it back unchanged.
//
// A reader takes the keys in any order, ignores unknown ones, requires
// location, last_modified, size and attributes, and reads a missing e_tag or
// version as null. A last_modified that is not RFC 3339 reads as the Unix
// epoch.
//
// Thread-safety: value types and stateless functions.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "objstore/object_store.h"

namespace voreldb {

inline constexpr std::string_view kCachedObjectStoreName = "cached_object_store";

// Head files larger than this are refused unread.
inline constexpr std::uint64_t kMaxHeadFileBytes = 64 * 1024;

struct LocalCacheHead {
  std::string location;
  std::string last_modified;
  std::uint64_t size = 0;
  std::optional<std::string> e_tag;
  std::optional<std::string> version;
  quarn::objstore::Attributes attributes;

  static LocalCacheHead from(const quarn::objstore::ObjectMeta& meta, const quarn::objstore::Attributes& attributes);

  // The object's metadata; fails when the location is no valid object path.
  std::expected<quarn::objstore::ObjectMeta, quarn::objstore::Error> meta() const;

  // The compact JSON text; fails when a text is not valid UTF-8.
  std::expected<std::string, quarn::objstore::Error> to_json() const;
  // Reads a head file's bytes.
  static std::expected<LocalCacheHead, quarn::objstore::Error> parse(std::string_view bytes);

  friend bool operator==(const LocalCacheHead&, const LocalCacheHead&) = default;
};

// "2024-05-06T07:08:09Z", with 3, 6 or 9 fraction digits when the time has a
// fraction of a second.
std::string format_rfc3339(quarn::base::SystemTime time);
// Any RFC 3339 date-time ("T" or "t", any number of fraction digits, "Z",
// "z" or a numeric offset); nothing for other texts and for times outside
// the range of a time point.
std::optional<quarn::base::SystemTime> parse_rfc3339(std::string_view text);

}  // namespace voreldb
