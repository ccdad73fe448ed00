// Shared immutable byte views.
//
// An `OwnedBytes` views part of a buffer that stays alive, unmoved and
// unchanged, as long as any view of it exists. The buffer belongs to a
// `ByteHolder` (a vector, a memory map, a base::Bytes, the static empty
// buffer); views share it and never copy bytes. Slicing outside the view is a
// program fault: decoders of stored bytes check lengths first.
//
// Thread-safety: immutable; copies may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "orvane/common/file_handle.h"

namespace orvane {

using quarn::base::ByteView;

// Owns a contiguous, address-stable buffer.
class ByteHolder {
 public:
  virtual ~ByteHolder() = default;
  virtual ByteView buffer() const = 0;
};

class OwnedBytes final : public FileHandle {
 public:
  // The empty view over the shared static empty buffer.
  OwnedBytes();
  static OwnedBytes empty() { return {}; }
  // Views all of the holder's buffer, asking it once.
  explicit OwnedBytes(std::shared_ptr<const ByteHolder> holder);
  explicit OwnedBytes(std::vector<std::uint8_t> data);
  // Shares the buffer of `bytes` without copying.
  explicit OwnedBytes(quarn::base::Bytes bytes);
  static OwnedBytes copy_from(ByteView bytes) { return OwnedBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

  std::size_t len() const override { return len_; }
  const std::uint8_t* data() const { return data_; }
  ByteView as_slice() const { return {data_, len_}; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  // The sub-view [range.start, range.end), sharing the owner. A range with
  // start > end or end > len() is a program fault.
  OwnedBytes slice(ByteRange range) const;
  // (first `at` bytes, the rest); `at` > len() is a program fault ("mid > len").
  std::pair<OwnedBytes, OwnedBytes> split(std::size_t at) &&;
  // Drops the first `n` bytes; `n` > len() is a program fault ("mid > len").
  void advance(std::size_t n);

  // Byte-reader use: copies up to out.size() bytes from the front and
  // advances past them; returns the count (0 at the end).
  std::size_t read(std::span<std::uint8_t> out);

  // "OwnedBytes([1, 2, 3], len=3)": the first ten bytes at most, then the
  // full length.
  std::string debug() const override;

  // As a file: never fails; a range outside the view is a program fault.
  IoResult<OwnedBytes> read_bytes(ByteRange range) const override { return slice(range); }
  bool is_in_memory() const override { return true; }

  friend bool operator==(const OwnedBytes& a, const OwnedBytes& b);

 private:
  OwnedBytes(std::shared_ptr<const ByteHolder> owner, const std::uint8_t* data, std::size_t len)
      : owner_(std::move(owner)), data_(data), len_(len) {}

  std::shared_ptr<const ByteHolder> owner_;
  const std::uint8_t* data_;
  std::size_t len_;
};

}  // namespace orvane
