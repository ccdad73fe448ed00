// The version of the engine that wrote a file.
//
// Every component file records it in its footer; readers compare only
// index_format_version. Its JSON form is the object
// {"major":0,"minor":26,"patch":1,"index_format_version":7} (members in this
// order when written; any order, unknown members skipped, or the 4-array
// [0, 26, 1, 7] when read).
//
// Thread-safety: value types; VERSION is a constant.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.h"
#include "json/reader.h"

namespace orvane {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::uint32_t index_format_version = 0;

  // The compact JSON form.
  std::string to_json() const;
  // "Version { major: 0, minor: 26, patch: 1, index_format_version: 7 }".
  std::string debug() const;

  friend bool operator==(const Version&, const Version&) = default;
};

// The version this engine writes.
inline constexpr Version VERSION{0, 26, 1, 7};

// Reads one Version value: "missing field `patch`", "duplicate field
// `major`", "invalid length 3, expected struct Version with 4 elements",
// "invalid type: ..., expected struct Version".
quarn::json::Result<Version> read_version(quarn::json::Reader& reader);
// A whole JSON document holding a Version.
quarn::json::Result<Version> version_from_json(std::string_view text);

}  // namespace orvane
