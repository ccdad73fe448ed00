#include "orvane/sstable/streamer.h"

namespace orvane::sstable {

namespace {

int compare(ByteView a, const std::vector<std::uint8_t>& b) {
  const auto r = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

bool key_passes_lower(ByteView key, const KeyBound& bound) {
  if (const auto* inc = std::get_if<Included<std::vector<std::uint8_t>>>(&bound)) return compare(key, inc->value) >= 0;
  if (const auto* exc = std::get_if<Excluded<std::vector<std::uint8_t>>>(&bound)) return compare(key, exc->value) > 0;
  return true;
}

bool key_within_upper(ByteView key, const KeyBound& bound) {
  if (const auto* inc = std::get_if<Included<std::vector<std::uint8_t>>>(&bound)) return compare(key, inc->value) <= 0;
  if (const auto* exc = std::get_if<Excluded<std::vector<std::uint8_t>>>(&bound)) return compare(key, exc->value) < 0;
  return true;
}

std::vector<ByteRange> merge_holes(const std::vector<ByteRange>& ranges, std::uint64_t gap) {
  std::vector<ByteRange> merged;
  for (const ByteRange& r : ranges) {
    if (!merged.empty() && r.start >= merged.back().end && r.start - merged.back().end <= gap) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace orvane::sstable
