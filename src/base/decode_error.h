// The error of the byte-level decoders of this folder.
//
// Readers of outside bytes (fixed-width integers, varints) report running out
// of input or a value that does not fit as a `DecodeError`, never by faulting.
// Higher layers convert it into their own error and add what they were
// decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::base {

enum class DecodeErrorKind {
  // The input ended inside the item.
  UnexpectedEnd,
  // The item is too long or its value does not fit the target type.
  Overflow,
};

struct [[nodiscard]] DecodeError {
  DecodeErrorKind kind;
  // Offset of the first byte of the item that failed, from the reader's start.
  std::size_t offset;
  // What was being read, a static text such as "u32" or "LEB128 u64".
  std::string_view item;

  // "unexpected end of input reading u32 at offset 12", "LEB128 u32 at
  // offset 3 overflows".
  std::string message() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

}  // namespace quarn::base
