// Lazily read byte ranges of a file.
//
// A `FileSlice` is a shared file handle plus a start and end offset. Slicing
// never reads and copies nothing; bytes are fetched only by the read calls,
// which return `OwnedBytes`. Every slicing form keeps start <= end <= the
// handle's length; breaking it is a program fault with a fixed assertion
// text, so decoders of stored bytes check lengths before slicing.
//
// Thread-safety: immutable; copies share the handle and may be used from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/common/file_handle.h"
#include "orvane/common/owned_bytes.h"

namespace orvane {

class FileSlice final : public FileHandle {
 public:
  // The whole file, its length taken from the handle once.
  explicit FileSlice(SharedFileHandle handle);
  explicit FileSlice(OwnedBytes bytes);
  explicit FileSlice(std::vector<std::uint8_t> bytes) : FileSlice(OwnedBytes(std::move(bytes))) {}
  // 0 bytes over an empty in-memory handle.
  static FileSlice empty() { return FileSlice(OwnedBytes::empty()); }

  std::size_t num_bytes() const { return end_ > start_ ? end_ - start_ : 0; }
  std::size_t len() const override { return num_bytes(); }
  // The absolute range inside the handle.
  ByteRange range() const { return {start_, end_}; }

  // Offsets below are relative to the slice.
  FileSlice slice(ByteRange range) const { return compose(range.start, range.end); }
  FileSlice slice_from(std::size_t from) const { return compose(from, std::nullopt); }
  FileSlice slice_to(std::size_t to) const { return compose(0, to); }
  // The last `n` bytes.
  FileSlice slice_from_end(std::size_t n) const;
  // (slice_to(left_len), slice_from(left_len)).
  std::pair<FileSlice, FileSlice> split(std::size_t left_len) const;
  // split(num_bytes() - right_len): the head and the last `right_len` bytes.
  std::pair<FileSlice, FileSlice> split_from_end(std::size_t right_len) const;

  IoResult<OwnedBytes> read_bytes() const;
  // REQUIRES: range.end <= num_bytes() (a program fault otherwise).
  IoResult<OwnedBytes> read_bytes_slice(ByteRange range) const;
  IoResult<OwnedBytes> read_bytes_async() const;
  IoResult<OwnedBytes> read_bytes_slice_async(ByteRange range) const;

  // As a handle, so slices nest.
  IoResult<OwnedBytes> read_bytes(ByteRange range) const override { return read_bytes_slice(range); }
  IoResult<OwnedBytes> read_bytes_async(ByteRange range) const override { return read_bytes_slice_async(range); }
  bool is_in_memory() const override { return handle_->is_in_memory(); }

  // "FileSlice(OwnedBytes([7], len=1), 0..1)".
  std::string debug() const override;

 private:
  FileSlice(SharedFileHandle handle, std::size_t start, std::size_t end)
      : handle_(std::move(handle)), start_(start), end_(end) {}
  FileSlice compose(std::size_t from, std::optional<std::size_t> to) const;

  SharedFileHandle handle_;
  std::size_t start_;
  std::size_t end_;
};

}  // namespace orvane
