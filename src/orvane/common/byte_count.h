// A number of bytes with a human-readable text in decimal units: "999 B",
// "1.54 KB", "1.00 PB".
//
// Thread-safety: a value type.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace orvane {

class ByteCount {
 public:
  constexpr ByteCount() = default;
  constexpr explicit ByteCount(std::uint64_t bytes) : bytes_(bytes) {}
  constexpr std::uint64_t get_bytes() const { return bytes_; }
  std::string human_readable() const;
  std::string debug() const { return human_readable(); }

  friend constexpr ByteCount operator+(ByteCount a, ByteCount b) { return ByteCount(a.bytes_ + b.bytes_); }
  friend constexpr auto operator<=>(ByteCount, ByteCount) = default;

 private:
  std::uint64_t bytes_ = 0;
};

}  // namespace orvane
