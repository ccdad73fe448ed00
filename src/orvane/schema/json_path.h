// Splitting a JSON path text into its segments: a backslash escapes the
// next character (and is dropped), an unescaped '.' separates segments.
//
// Thread-safety: pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Never empty: the empty text gives one empty segment. A backslash at the
// very end is dropped.
std::vector<std::string> split_json_path(std::string_view text);

}  // namespace orvane
