// Stored vector items: the byte layout of an item value and its decoding.
//
// An item value is the metric's 32-bit header (little-endian) followed by the
// d components (little-endian f32), with no count, padding or trailer:
// 4 + 4d bytes. The dimension is the index's, not stored. Decoding checks, in
// this order, the header length, whole words, the dimension, finite
// components and the header the metric computes; the first failure is the
// error. Stored bytes are outside input: every failure is a value.
//
// Thread-safety: decoded items are immutable; copies of an `Item` share one
// reference-counted component buffer and may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "db/error.h"
#include "db/search/vector/distance.h"

namespace quarn::db::search::vector {

class [[nodiscard]] VectorItemDecodeError {
 public:
  // Variants, in their fixed order.
  enum class Kind : std::uint8_t {
    HeaderTooShort,
    InvalidPayload,
    DimensionOverflow,
    ZeroWordSize,
    DimensionMismatch,
    NonFiniteComponent,
    HeaderMismatch,
  };

  static VectorItemDecodeError header_too_short(std::size_t expected, std::size_t actual);
  static VectorItemDecodeError invalid_payload(std::string message);
  // The word-size arithmetic of a general codec; the f32 codec never raises
  // these two.
  static VectorItemDecodeError dimension_overflow() {
    return VectorItemDecodeError(Kind::DimensionOverflow);
  }
  static VectorItemDecodeError zero_word_size() {
    return VectorItemDecodeError(Kind::ZeroWordSize);
  }
  static VectorItemDecodeError dimension_mismatch(std::size_t expected, std::size_t actual);
  static VectorItemDecodeError non_finite_component(std::size_t index);
  static VectorItemDecodeError header_mismatch() {
    return VectorItemDecodeError(Kind::HeaderMismatch);
  }

  Kind kind() const { return kind_; }
  std::size_t expected() const { return expected_; }
  std::size_t actual() const { return actual_; }
  // The component of NonFiniteComponent.
  std::size_t index() const { return expected_; }
  const std::string& message() const { return message_; }
  // E.g. "vector item component 1 is not finite".
  std::string to_string() const;
  // The database error readers report it as: "Invalid vector item: {}".
  QuarnDbError to_db_error() const { return QuarnDbError::invalid_vector_item(to_string()); }

  friend bool operator==(const VectorItemDecodeError&, const VectorItemDecodeError&) = default;

 private:
  explicit VectorItemDecodeError(Kind kind) : kind_(kind) {}
  static VectorItemDecodeError with_counts(Kind kind, std::size_t expected, std::size_t actual);

  Kind kind_;
  std::size_t expected_ = 0;
  std::size_t actual_ = 0;
  std::string message_;
};

// An item whose components are borrowed from the stored value it was decoded
// from; valid only while that value lives.
template <Distance D>
class BorrowedItem {
 public:
  BorrowedItem(base::ByteView components, std::uint32_t header)
      : components_(components), header_(header) {}

  base::ByteView components() const { return components_; }
  std::uint32_t header() const { return header_; }
  ItemView view() const { return {components_, header_}; }

 private:
  base::ByteView components_;
  std::uint32_t header_;
};

// An item owning its components; the metric is part of the type, so an item
// decoded for one metric is only ever measured with it. Copies share the
// component buffer.
template <Distance D>
class Item {
 public:
  Item(base::Bytes components, std::uint32_t header)
      : components_(std::move(components)), header_(header) {}

  base::ByteView components() const { return components_.view(); }
  std::uint32_t header() const { return header_; }
  ItemView view() const { return {components_.view(), header_}; }

 private:
  base::Bytes components_;
  std::uint32_t header_;
};

namespace detail {

struct ItemParts {
  std::uint32_t header;
  base::ByteView payload;
};
// Checks 1 to 5 of the decode (everything but the metric's header).
std::expected<ItemParts, VectorItemDecodeError> decode_item_parts(base::ByteView value,
                                                                  std::size_t dimension);

}  // namespace detail

// Decodes a stored item value of `dimension` components for metric D without
// copying: the components are read in place.
template <Distance D>
std::expected<BorrowedItem<D>, VectorItemDecodeError> decode_item_borrowed(base::ByteView value,
                                                                           std::size_t dimension) {
  const auto parts = detail::decode_item_parts(value, dimension);
  if (!parts) return std::unexpected(parts.error());
  if (D::new_header(parts->payload) != parts->header) {
    return std::unexpected(VectorItemDecodeError::header_mismatch());
  }
  return BorrowedItem<D>(parts->payload, parts->header);
}
// A borrowed item must not outlive its value.
template <Distance D>
void decode_item_borrowed(const base::Bytes&& value, std::size_t dimension) = delete;
template <Distance D>
void decode_item_borrowed(const std::vector<std::uint8_t>&& value, std::size_t dimension) = delete;

// The borrowed decode followed by one copy of exactly the component bytes.
template <Distance D>
std::expected<Item<D>, VectorItemDecodeError> decode_item(base::ByteView value,
                                                          std::size_t dimension) {
  const auto borrowed = decode_item_borrowed<D>(value, dimension);
  if (!borrowed) return std::unexpected(borrowed.error());
  return Item<D>(base::Bytes::copy_from(borrowed->components()), borrowed->header());
}

// The stored value of an item: the metric's header, then the components.
// It decodes for its own metric and dimension when every component is finite.
template <Distance D>
base::Bytes encode_item(base::ByteView components);

}  // namespace quarn::db::search::vector
