// Value codecs of the sorted string tables: the value section of a block.
//
// Void: no bytes; every key has the empty value.
// Range (contiguous byte ranges of one block's keys): n = keys + 1, the
//   first offset, then n - 1 deltas, all table varints.
// Block address (entries of an older table's block index, read only): n,
//   the first start (present unless the section ends there), then per entry
//   the byte length and the ordinal increase.
//
// Readers report a count larger than the bytes left, or sums beyond 64 bits,
// as InvalidData.
//
// Thread-safety: each codec belongs to one caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "orvane/common/file_handle.h"
#include "orvane/common/io_error.h"
#include "orvane/sstable/block_addr_store.h"

namespace orvane::sstable {

struct VoidValue {
  friend bool operator==(VoidValue, VoidValue) = default;
};

class VoidValueWriter {
 public:
  using Value = VoidValue;
  void write(const VoidValue&) {}
  void serialize_block(std::vector<std::uint8_t>&) const {}
  void clear() {}
};

class VoidValueReader {
 public:
  using Value = VoidValue;
  IoResult<std::size_t> load(ByteView) { return 0; }
  const VoidValue& value_at(std::size_t) const { return value_; }
  std::size_t len() const { return std::numeric_limits<std::size_t>::max(); }

 private:
  VoidValue value_;
};

class RangeValueWriter {
 public:
  using Value = ByteRange;
  // Stops the process when `range` does not start where the block's
  // previous range ended.
  void write(const ByteRange& range);
  void serialize_block(std::vector<std::uint8_t>& out) const;
  void clear() { offsets_.clear(); }

 private:
  std::vector<std::uint64_t> offsets_;
};

class RangeValueReader {
 public:
  using Value = ByteRange;
  IoResult<std::size_t> load(ByteView bytes);
  const ByteRange& value_at(std::size_t i) const { return ranges_[i]; }
  std::size_t len() const { return ranges_.size(); }

 private:
  std::vector<ByteRange> ranges_;
};

class IndexValueReader {
 public:
  using Value = BlockAddr;
  IoResult<std::size_t> load(ByteView bytes);
  const BlockAddr& value_at(std::size_t i) const { return addrs_[i]; }
  std::size_t len() const { return addrs_.size(); }

 private:
  std::vector<BlockAddr> addrs_;
};

}  // namespace orvane::sstable
