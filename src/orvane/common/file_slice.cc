#include "orvane/common/file_slice.h"

#include <fmt/format.h>

#include "base/program_fault.h"

namespace orvane {

using quarn::base::program_fault;

FileSlice::FileSlice(SharedFileHandle handle) : handle_(std::move(handle)), start_(0), end_(handle_->len()) {}

FileSlice::FileSlice(OwnedBytes bytes) : FileSlice(SharedFileHandle(std::make_shared<OwnedBytes>(std::move(bytes)))) {}

FileSlice FileSlice::compose(std::size_t from, std::optional<std::size_t> to) const {
  std::size_t start = 0;
  if (__builtin_add_overflow(start_, from, &start) || start > end_) {
    program_fault("assertion failed: start <= orig_range.end");
  }
  std::size_t end = end_;
  if (to) {
    if (__builtin_add_overflow(start_, *to, &end)) program_fault("assertion failed: end >= start");
  }
  if (end < start) program_fault("assertion failed: end >= start");
  if (end > end_) program_fault("assertion failed: end <= orig_range.end");
  return FileSlice(handle_, start, end);
}

FileSlice FileSlice::slice_from_end(std::size_t n) const {
  if (n > num_bytes()) program_fault("assertion failed: start <= orig_range.end");
  return compose(num_bytes() - n, std::nullopt);
}

std::pair<FileSlice, FileSlice> FileSlice::split(std::size_t left_len) const {
  return {slice_to(left_len), slice_from(left_len)};
}

std::pair<FileSlice, FileSlice> FileSlice::split_from_end(std::size_t right_len) const {
  if (right_len > num_bytes()) program_fault("assertion failed: start <= orig_range.end");
  return split(num_bytes() - right_len);
}

IoResult<OwnedBytes> FileSlice::read_bytes() const { return handle_->read_bytes({start_, end_}); }

IoResult<OwnedBytes> FileSlice::read_bytes_slice(ByteRange range) const {
  if (range.end > num_bytes()) {
    program_fault(fmt::format("end of requested range exceeds the fileslice length ({} > {})", range.end,
                              num_bytes()));
  }
  return handle_->read_bytes({start_ + range.start, start_ + range.end});
}

IoResult<OwnedBytes> FileSlice::read_bytes_async() const { return handle_->read_bytes_async({start_, end_}); }

IoResult<OwnedBytes> FileSlice::read_bytes_slice_async(ByteRange range) const {
  if (range.end > num_bytes()) program_fault("`to` exceeds the fileslice length");
  return handle_->read_bytes_async({start_ + range.start, start_ + range.end});
}

std::string FileSlice::debug() const { return fmt::format("FileSlice({}, {}..{})", handle_->debug(), start_, end_); }

}  // namespace orvane
