// Byte views and shared immutable byte buffers.
//
// `ByteView` borrows bytes. `Bytes` owns an immutable buffer shared by all its
// copies and slices, so passing keys, values and blocks between threads and
// caches never copies them.
//
// Thread-safety: a Bytes is immutable; copies may be used from any thread.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::base {

using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_string_view(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
// Lexicographic order of unsigned bytes, the order of every sorted structure.
inline std::strong_ordering compare_bytes(ByteView a, ByteView b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t> data);
  static Bytes copy_from(ByteView bytes);
  static Bytes from_string(std::string_view text) { return copy_from(as_bytes(text)); }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }

  ByteView view() const { return {data_, size_}; }
  operator ByteView() const { return view(); }
  std::string_view as_string_view() const { return base::as_string_view(view()); }
  std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

  // A view of [offset, offset + length) sharing this buffer. A range past the
  // end is a program fault: callers check lengths of outside input first.
  Bytes slice(std::size_t offset, std::size_t length) const;
  Bytes slice_from(std::size_t offset) const;

  friend bool operator==(const Bytes& a, const Bytes& b) {
    return std::ranges::equal(a.view(), b.view());
  }
  friend std::strong_ordering operator<=>(const Bytes& a, const Bytes& b) {
    return compare_bytes(a.view(), b.view());
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quarn::base
