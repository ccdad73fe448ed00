// The input of a planner fuzz target read one byte at a time; past the end
// every byte reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::planner::fuzzing {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool done() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace quarn::planner::fuzzing
