// Files that can be read by byte range.
//
// `HasLen` is anything with a length in bytes; `FileHandle` adds ranged
// reads. Directories hand out files as shared `FileHandle`s; `OwnedBytes` (an
// in-memory file) and `FileSlice` (a range of another handle) are handles
// too, so slices nest.
//
// Thread-safety: every implementation must allow concurrent reads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "orvane/common/io_error.h"

namespace orvane {

class OwnedBytes;

// A half-open byte range [start, end).
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class HasLen {
 public:
  virtual ~HasLen() = default;
  virtual std::size_t len() const = 0;
  bool is_empty() const { return len() == 0; }
};

class FileHandle : public HasLen {
 public:
  virtual std::string debug() const = 0;
  virtual IoResult<OwnedBytes> read_bytes(ByteRange range) const = 0;
  // Reads are blocking calls; handles over remote storage may do the real
  // work here on a pool.
  virtual IoResult<OwnedBytes> read_bytes_async(ByteRange range) const;
  // Whether every byte is already in memory (a buffer or a memory map), so
  // reading the whole file costs no I/O.
  virtual bool is_in_memory() const { return false; }
};

using SharedFileHandle = std::shared_ptr<const FileHandle>;

}  // namespace orvane
