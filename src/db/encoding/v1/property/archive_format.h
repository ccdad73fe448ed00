// The zero-copy archive layout shared by property lists, partition values and
// the vector index metadata row.
//
// Numbers are little-endian. A relative pointer is a signed 32-bit offset
// from the pointer's own position (1 means "no target"). Alignment counts
// from the first byte of the stored value, padding is zero, and every block a
// pointer designates is written before the record holding the pointer.
//
// String form (8 bytes, alignment 4): texts of up to 8 bytes inline, filled
// with 0xFF; longer texts as a length word (0x80 | len & 0x3F | len >> 6 << 8)
// and a pointer, from the form's first byte, to the text bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quarn::db::encoding::v1::archive {

inline constexpr std::size_t kMaxTextLength = (std::size_t{1} << 30) - 1;
inline constexpr std::int32_t kNoTarget = 1;
// The failure text of every archive check: fixed, without detail of the fault.
inline constexpr std::string_view kFailureText = "stored archive failed validation";

// An append-only archive buffer. Limits (text length, 32-bit offsets) are
// recorded, not thrown: the owner checks `overflowed()` once at the end.
class Writer {
 public:
  std::size_t pos() const { return buf_.size(); }
  void pad(std::size_t align);
  std::size_t append(base::ByteView bytes);
  // Appends `n` zero bytes and returns their position.
  std::size_t reserve(std::size_t n);
  std::uint8_t* at(std::size_t pos) { return buf_.data() + pos; }

  // Writes the text bytes of a text longer than 8 bytes; nothing otherwise.
  std::optional<std::size_t> write_text(std::string_view text);
  // Fills the 8-byte string form at `form` (already reserved).
  void put_string_form(std::size_t form, std::string_view text, std::optional<std::size_t> text_pos);
  // Stores the relative pointer from `field` to `target` at `field`.
  void put_pointer(std::size_t field, std::size_t target);

  bool overflowed() const { return overflowed_; }
  std::vector<std::uint8_t> take() { return std::move(buf_); }

 private:
  std::vector<std::uint8_t> buf_;
  bool overflowed_ = false;
};

// A checked, aligned copy of untrusted archive bytes with the nested-range
// discipline of the validator: each block a pointer designates must lie after
// the blocks accepted before it and before the block holding the pointer.
class Reader {
 public:
  explicit Reader(base::ByteView bytes);

  std::size_t size() const { return size_; }
  const std::uint8_t* at(std::size_t pos) const { return data() + pos; }

  struct Range {
    std::size_t start;
    std::size_t end;
  };
  // Accepts the block [pos, pos + length) and narrows the range to what may
  // precede it; returns the range to restore with `leave`.
  std::expected<Range, std::string> enter(std::size_t pos, std::size_t length, std::size_t align);
  void leave(Range saved) { range_ = saved; }
  // Checks [pos, pos + length) lies inside the current range without
  // accepting it.
  bool fits(std::size_t pos, std::size_t length) const;

  // The target of the relative pointer stored at `field`.
  std::expected<std::size_t, std::string> target(std::size_t field) const;
  // Reads and validates the string form at `form`, accepting its text block.
  std::expected<std::string, std::string> read_string_form(std::size_t form);

 private:
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(storage_.data()); }

  std::vector<std::uint64_t> storage_;  // 8-byte aligned
  std::size_t size_;
  Range range_;
};

}  // namespace quarn::db::encoding::v1::archive
