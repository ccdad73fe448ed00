// Where a term's postings and positions lie, and its block codec inside the
// term dictionary's sorted string table.
//
// Value section of a block (engine VInts): the count n; when n > 0 the
// postings start and positions start of the first term; then per term its
// document frequency, postings length and positions length. Later starts
// follow from the lengths: a block's terms are written one after another.
//
// Thread-safety: values; the codecs belong to one caller.
#pragma once

#include <cstdint>
#include <vector>

#include "orvane/common/file_handle.h"
#include "orvane/common/io_error.h"
#include "orvane/common/writer.h"

namespace orvane::termdict {

struct TermInfo {
  ByteRange postings_range{0, 0};
  ByteRange positions_range{0, 0};
  std::uint32_t doc_freq = 0;

  std::uint64_t posting_num_bytes() const { return len_of(postings_range); }
  std::uint64_t positions_num_bytes() const { return len_of(positions_range); }
  friend bool operator==(const TermInfo&, const TermInfo&) = default;

 private:
  static std::uint64_t len_of(ByteRange r) { return r.end > r.start ? r.end - r.start : 0; }
};

class TermInfoValueWriter {
 public:
  using Value = TermInfo;
  void write(const TermInfo& info) { infos_.push_back(info); }
  void serialize_block(std::vector<std::uint8_t>& out) const;
  void clear() { infos_.clear(); }

 private:
  std::vector<TermInfo> infos_;
};

class TermInfoValueReader {
 public:
  using Value = TermInfo;
  // Counts beyond the bytes left and sums past 2^64 are InvalidData.
  IoResult<std::size_t> load(ByteView bytes);
  const TermInfo& value_at(std::size_t i) const { return infos_[i]; }
  std::size_t len() const { return infos_.size(); }

 private:
  std::vector<TermInfo> infos_;
};

}  // namespace orvane::termdict
