#include "orvane/version.h"

#include <fmt/format.h>

#include <limits>

#include "json/read.h"
#include "orvane/common/json_helpers.h"

namespace orvane {

namespace json = quarn::json;

std::string Version::to_json() const {
  return fmt::format(R"({{"major":{},"minor":{},"patch":{},"index_format_version":{}}})", major, minor, patch,
                     index_format_version);
}

std::string Version::debug() const {
  return fmt::format("Version {{ major: {}, minor: {}, patch: {}, index_format_version: {} }}", major, minor, patch,
                     index_format_version);
}

namespace {
constexpr json::Member kVersionMembers[] = {{"major"}, {"minor"}, {"patch"}, {"index_format_version"}};
constexpr json::RecordShape kVersionShape{"struct Version", kVersionMembers};

}  // namespace

json::Result<Version> read_version(json::Reader& reader) {
  Version version;
  std::uint32_t* fields[] = {&version.major, &version.minor, &version.patch, &version.index_format_version};
  auto read = json::read_record(reader, kVersionShape, [&](std::size_t index, json::Reader& r) -> json::Result<void> {
    auto value = read_u32(r);
    if (!value) return std::unexpected(std::move(value).error());
    *fields[index] = *value;
    return {};
  });
  if (!read) return std::unexpected(std::move(read).error());
  return version;
}

json::Result<Version> version_from_json(std::string_view text) {
  return json::read_document(text, [](json::Reader& reader) { return read_version(reader); });
}

}  // namespace orvane
