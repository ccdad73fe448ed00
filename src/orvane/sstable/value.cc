#include "orvane/sstable/value.h"

#include <fmt/format.h>

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/sstable/delta.h"

namespace orvane::sstable {

namespace {

std::unexpected<IoError> corrupt_values(std::string_view what) {
  return invalid_data(fmt::format("SSTable corruption: {}", what));
}

}  // namespace

void RangeValueWriter::write(const ByteRange& range) {
  if (offsets_.empty()) {
    offsets_.push_back(range.start);
  } else if (offsets_.back() != range.start) {
    quarn::base::program_fault(
        fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", offsets_.back(), range.start));
  }
  offsets_.push_back(range.end);
}

void RangeValueWriter::serialize_block(std::vector<std::uint8_t>& out) const {
  vint::serialize_into_vec(offsets_.size(), out);
  std::uint64_t previous = 0;
  for (std::uint64_t offset : offsets_) {
    vint::serialize_into_vec(offset - previous, out);
    previous = offset;
  }
}

IoResult<std::size_t> RangeValueReader::load(ByteView bytes) {
  ranges_.clear();
  std::size_t offset = 0;
  const std::uint64_t n = QUARN_TRY(vint::deserialize(bytes, offset));
  if (n == 0) return offset;
  // Every offset takes at least one byte.
  if (n > bytes.size() - offset) return corrupt_values("more ranges than bytes");
  std::uint64_t previous = QUARN_TRY(vint::deserialize(bytes, offset));
  ranges_.reserve(static_cast<std::size_t>(n - 1));
  for (std::uint64_t i = 1; i < n; ++i) {
    const std::uint64_t delta = QUARN_TRY(vint::deserialize(bytes, offset));
    if (delta > std::numeric_limits<std::uint64_t>::max() - previous) return corrupt_values("range past 2^64");
    ranges_.push_back(ByteRange{previous, previous + delta});
    previous += delta;
  }
  return offset;
}

IoResult<std::size_t> IndexValueReader::load(ByteView bytes) {
  addrs_.clear();
  if (bytes.empty()) return 0;
  std::size_t offset = 0;
  const std::uint64_t n = QUARN_TRY(vint::deserialize(bytes, offset));
  std::uint64_t start = QUARN_TRY(vint::deserialize(bytes, offset));
  // Every entry takes at least two bytes.
  if (n > (bytes.size() - offset) / 2) return corrupt_values("more block addresses than bytes");
  addrs_.reserve(static_cast<std::size_t>(n));
  std::uint64_t ordinal = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t len = QUARN_TRY(vint::deserialize(bytes, offset));
    const std::uint64_t ordinal_delta = QUARN_TRY(vint::deserialize(bytes, offset));
    if (len > kMax - start || ordinal_delta > kMax - ordinal) return corrupt_values("block address past 2^64");
    ordinal += ordinal_delta;
    addrs_.push_back(BlockAddr{ByteRange{start, start + len}, ordinal});
    start += len;
  }
  return offset;
}

}  // namespace orvane::sstable
