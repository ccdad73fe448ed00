// Composite files: several sub-files in one component file.
//
// Payload layout (inside the component footer):
//
//   sub-files back to back | directory | directory length d, u32 LE
//
// The directory is a VInt count c, then c entries of: VInt offset delta
// (start of this sub-file minus the start of the previous one), field u32
// LE, VInt index. Sub-file i runs from its start to the next one's start,
// the last one to the directory's start. `CompositeWrite` writes one;
// `CompositeFile` opens one and hands out sub-files as slices without
// reading them.
//
// Thread-safety: CompositeWrite is thread-compatible; CompositeFile is
// immutable.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "orvane/common/file_slice.h"
#include "orvane/common/writer.h"
#include "orvane/directory/directory.h"
#include "orvane/schema/field.h"

namespace orvane {

struct FileAddr {
  Field field;
  std::size_t index = 0;
  friend auto operator<=>(const FileAddr&, const FileAddr&) = default;
};

class CompositeWrite {
 public:
  explicit CompositeWrite(WritePtr writer);

  // Starts the sub-file at `field`/`index` at the current offset; the caller
  // writes its bytes into the returned writer. Starting an address twice is
  // a program fault.
  CountingWriter& begin_file(Field field, std::size_t index);
  CountingWriter& begin_field(Field field) { return begin_file(field, 0); }
  // Writes the directory and its length, then terminates the writer.
  IoResult<void> close() &&;

 private:
  CountingWriter writer_;
  std::vector<std::pair<FileAddr, std::uint64_t>> offsets_;
};

class CompositeFile {
 public:
  // Reads only the last 4 bytes and the directory. A directory that does
  // not fit the payload, or offsets past the directory's start, are refused
  // with an I/O error.
  static IoResult<CompositeFile> open(const FileSlice& file);
  static CompositeFile empty() { return CompositeFile(FileSlice::empty(), {}); }

  // The sub-file's bytes (nothing read), or none when the address is absent.
  std::optional<FileSlice> open_read_with_idx(Field field, std::size_t index) const;
  std::optional<FileSlice> open_read(Field field) const { return open_read_with_idx(field, 0); }
  // The addresses present, in address order.
  std::vector<FileAddr> addrs() const;

 private:
  CompositeFile(FileSlice data, std::map<FileAddr, ByteRange> offsets)
      : data_(std::move(data)), offsets_(std::move(offsets)) {}

  FileSlice data_;
  std::map<FileAddr, ByteRange> offsets_;
};

}  // namespace orvane
