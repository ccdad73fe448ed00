#include "orvane/schema/json_path.h"

namespace orvane {

std::vector<std::string> split_json_path(std::string_view text) {
  std::vector<std::string> segments(1);
  bool escaped = false;
  for (char c : text) {
    if (escaped) {
      segments.back().push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      segments.emplace_back();
    } else {
      segments.back().push_back(c);
    }
  }
  return segments;
}

}  // namespace orvane
