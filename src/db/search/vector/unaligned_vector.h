// The component codec of stored vector bytes: f32 words, little-endian, read
// where they lie without alignment.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "db/search/vector/spaces/simple.h"

namespace quarn::db::search::vector {

// A byte length that is not a whole number of words.
struct SizeMismatch {
  std::string_view codec;  // static text, e.g. "f32"
  std::size_t surplus = 0;

  // "Slice of bytes contains {surplus} too many bytes to be decoded with the {codec} codec."
  std::string to_string() const;
  friend bool operator==(const SizeMismatch&, const SizeMismatch&) = default;
};

template <class T>
struct UnalignedVectorCodec;

template <>
struct UnalignedVectorCodec<float> {
  static_assert(std::endian::native == std::endian::little,
                "components are viewed in place as little-endian");

  static constexpr std::size_t kWordSize = 4;
  static constexpr std::string_view kName = "f32";

  // The floats of the complete 4-byte groups, in order.
  class Components {
   public:
    class Iterator {
     public:
      using iterator_concept = std::forward_iterator_tag;
      using value_type = float;
      using difference_type = std::ptrdiff_t;
      Iterator() = default;
      Iterator(const std::uint8_t* bytes, std::size_t index) : bytes_(bytes), index_(index) {}
      float operator*() const { return load_component(bytes_, index_); }
      Iterator& operator++() {
        ++index_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        ++index_;
        return before;
      }
      friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

     private:
      const std::uint8_t* bytes_ = nullptr;
      std::size_t index_ = 0;
    };

    explicit Components(base::ByteView bytes) : bytes_(bytes) {}
    Iterator begin() const { return {bytes_.data(), 0}; }
    Iterator end() const { return {bytes_.data(), size()}; }
    std::size_t size() const { return bytes_.size() / kWordSize; }

   private:
    base::ByteView bytes_;
  };

  // Views n floats as their 4n bytes, without a copy.
  static base::ByteView from_slice(std::span<const float> components) {
    return {reinterpret_cast<const std::uint8_t*>(components.data()), components.size_bytes()};
  }
  // A trailing remainder of 1 to 3 bytes is not yielded.
  static Components iter(base::ByteView bytes) { return Components(bytes); }
};

static_assert(std::forward_iterator<UnalignedVectorCodec<float>::Components::Iterator>);

}  // namespace quarn::db::search::vector
