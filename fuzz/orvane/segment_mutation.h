// Shared by the fuzz targets that damage one component file of a segment on
// disk: a temporary folder removed with its contents, rewriting a component
// with a correct footer, and the input's change to a payload.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "orvane/index/index.h"

namespace orvane_fuzz {

// Every component kind a damaged input may name.
inline constexpr orvane::SegmentFileKind kComponentKinds[] = {
    orvane::SegmentFileKind::Terms,      orvane::SegmentFileKind::Postings, orvane::SegmentFileKind::Positions,
    orvane::SegmentFileKind::FieldNorms, orvane::SegmentFileKind::Deletes,  orvane::SegmentFileKind::Store,
    orvane::SegmentFileKind::FastFields};

class TempFolder {
 public:
  explicit TempFolder(std::string prefix) {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline bool write_component(const orvane::Segment& segment, orvane::SegmentFileKind kind,
                            const std::vector<std::uint8_t>& payload) {
  auto out = segment.open_write(kind);
  if (!out) return false;
  if (!out->write_all(payload)) return false;
  return static_cast<bool>(orvane::terminate(std::move(*out)));
}

// `payload` with the input's bytes from data[3] on written at the offset
// data[1..2] names (modulo the size plus one); cut right after them when
// data[1] is odd. Needs size >= 3.
inline std::vector<std::uint8_t> mutate_payload(std::vector<std::uint8_t> payload, const std::uint8_t* data,
                                                std::size_t size) {
  const std::size_t offset = payload.empty() ? 0 : (std::size_t{data[1]} << 8 | data[2]) % (payload.size() + 1);
  const std::vector<std::uint8_t> change(data + 3, data + size);
  if (offset + change.size() > payload.size()) payload.resize(offset + change.size());
  std::copy(change.begin(), change.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset));
  if (data[1] & 1) payload.resize(offset + change.size());
  return payload;
}

// Runs `use` with the component replaced by `damaged`, then puts `intact`
// back for the next input.
template <typename Use>
void with_damaged_component(const orvane::Index& index, const orvane::Segment& segment, orvane::SegmentFileKind kind,
                            const std::vector<std::uint8_t>& intact, const std::vector<std::uint8_t>& damaged,
                            Use&& use) {
  const std::string name = segment.meta().relative_path(kind);
  if (!index.directory().delete_file(name)) __builtin_trap();
  if (!write_component(segment, kind, damaged)) __builtin_trap();
  use();
  if (!index.directory().delete_file(name)) __builtin_trap();
  if (!write_component(segment, kind, intact)) __builtin_trap();
}

// The payload of each component of `kinds` as the segment holds it now.
inline std::map<orvane::SegmentFileKind, std::vector<std::uint8_t>> read_payloads(
    const orvane::Segment& segment, std::span<const orvane::SegmentFileKind> kinds) {
  std::map<orvane::SegmentFileKind, std::vector<std::uint8_t>> payloads;
  for (const orvane::SegmentFileKind kind : kinds) {
    auto payload = segment.open_read(kind);
    if (!payload) std::abort();
    auto bytes = payload->read_bytes();
    if (!bytes) std::abort();
    payloads[kind].assign(bytes->as_slice().begin(), bytes->as_slice().end());
  }
  return payloads;
}

// Runs `use` with the component that data[0] picks among `kinds` changed by
// the rest of the input (see mutate_payload). Needs size >= 3.
template <typename Use>
void with_input_damage(const orvane::Index& index, const orvane::Segment& segment,
                       std::span<const orvane::SegmentFileKind> kinds,
                       const std::map<orvane::SegmentFileKind, std::vector<std::uint8_t>>& payloads,
                       const std::uint8_t* data, std::size_t size, Use&& use) {
  const orvane::SegmentFileKind kind = kinds[data[0] % kinds.size()];
  const std::vector<std::uint8_t>& intact = payloads.at(kind);
  with_damaged_component(index, segment, kind, intact, mutate_payload(intact, data, size), use);
}

}  // namespace orvane_fuzz
