// The names of segments.
//
// A `SegmentId` is a random version-4 UUID. Its forms:
//   - file-name form (`uuid_string`): 32 lower-case hexadecimal digits, the
//     stem of every component file of the segment;
//   - short form (`short_uuid_string`): the first 8 of those digits;
//   - display and debug form: Seg("1a2b3c4d");
//   - JSON form in meta.json: the hyphenated 36-character UUID.
// `parse` reads the hyphenated form, 32 digits, the hyphenated form in
// braces and the hyphenated form after "urn:uuid:", in either letter case.
//
// Thread-safety: a value type.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"

namespace orvane {

class SegmentId {
 public:
  // A new id from the system's random source.
  static SegmentId generate_random();
  static SegmentId from_uuid(const quarn::base::Uuid& uuid) { return SegmentId(uuid); }
  static std::optional<SegmentId> parse(std::string_view text);

  const quarn::base::Uuid& uuid() const { return uuid_; }
  std::string uuid_string() const;
  std::string short_uuid_string() const { return uuid_string().substr(0, 8); }
  std::string hyphenated() const { return uuid_.to_string(); }
  std::string debug() const { return "Seg(\"" + short_uuid_string() + "\")"; }

  friend auto operator<=>(const SegmentId&, const SegmentId&) = default;

 private:
  explicit SegmentId(const quarn::base::Uuid& uuid) : uuid_(uuid) {}
  quarn::base::Uuid uuid_;
};

}  // namespace orvane

template <>
struct std::hash<orvane::SegmentId> {
  std::size_t operator()(const orvane::SegmentId& id) const noexcept {
    const auto& bytes = id.uuid().bytes();
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};
