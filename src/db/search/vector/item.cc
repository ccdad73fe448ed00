#include "db/search/vector/item.h"

#include <fmt/format.h>

#include "base/endian.h"
#include "db/encoding/v1/values/vector_values.h"
#include "db/search/vector/unaligned_vector.h"

namespace quarn::db::search::vector {

namespace {
constexpr std::size_t kHeaderLength = 4;
}

VectorItemDecodeError VectorItemDecodeError::with_counts(Kind kind, std::size_t expected,
                                                         std::size_t actual) {
  VectorItemDecodeError e(kind);
  e.expected_ = expected;
  e.actual_ = actual;
  return e;
}
VectorItemDecodeError VectorItemDecodeError::header_too_short(std::size_t expected,
                                                              std::size_t actual) {
  return with_counts(Kind::HeaderTooShort, expected, actual);
}
VectorItemDecodeError VectorItemDecodeError::invalid_payload(std::string message) {
  VectorItemDecodeError e(Kind::InvalidPayload);
  e.message_ = std::move(message);
  return e;
}
VectorItemDecodeError VectorItemDecodeError::dimension_mismatch(std::size_t expected,
                                                                std::size_t actual) {
  return with_counts(Kind::DimensionMismatch, expected, actual);
}
VectorItemDecodeError VectorItemDecodeError::non_finite_component(std::size_t index) {
  return with_counts(Kind::NonFiniteComponent, index, 0);
}

std::string VectorItemDecodeError::to_string() const {
  switch (kind_) {
    case Kind::HeaderTooShort:
      return fmt::format("vector item header too short: expected {} bytes, got {}", expected_,
                         actual_);
    case Kind::InvalidPayload:
      return fmt::format("invalid vector item payload: {}", message_);
    case Kind::DimensionOverflow:
      return "vector item dimension arithmetic overflow";
    case Kind::ZeroWordSize:
      return "vector item codec word size must be non-zero";
    case Kind::DimensionMismatch:
      return fmt::format("vector item dimension mismatch: expected {}, got {}", expected_, actual_);
    case Kind::NonFiniteComponent:
      return fmt::format("vector item component {} is not finite", expected_);
    case Kind::HeaderMismatch:
      return "vector item header does not match its payload and bound metric semantic";
  }
  return {};
}

std::string SizeMismatch::to_string() const {
  return fmt::format("Slice of bytes contains {} too many bytes to be decoded with the {} codec.",
                     surplus, codec);
}

namespace detail {

std::expected<ItemParts, VectorItemDecodeError> decode_item_parts(base::ByteView value,
                                                                  std::size_t dimension) {
  using Codec = UnalignedVectorCodec<float>;
  const auto parts = encoding::v1::split_item_parts(value, kHeaderLength);
  if (!parts)
    return std::unexpected(VectorItemDecodeError::header_too_short(kHeaderLength, value.size()));
  const auto [header, payload] = *parts;
  if (const std::size_t surplus = payload.size() % Codec::kWordSize; surplus != 0) {
    return std::unexpected(
        VectorItemDecodeError::invalid_payload(SizeMismatch{Codec::kName, surplus}.to_string()));
  }
  const std::size_t d = payload.size() / Codec::kWordSize;
  if (d != dimension)
    return std::unexpected(VectorItemDecodeError::dimension_mismatch(dimension, d));
  for (std::size_t i = 0; i < d; ++i) {
    // All exponent bits set: infinite or NaN.
    if ((base::load_le<std::uint32_t>(payload.data() + 4 * i) & 0x7FFFFFFFu) > 0x7F7FFFFFu) {
      return std::unexpected(VectorItemDecodeError::non_finite_component(i));
    }
  }
  return ItemParts{base::load_le<std::uint32_t>(header.data()), payload};
}

}  // namespace detail

template <Distance D>
base::Bytes encode_item(base::ByteView components) {
  std::uint8_t header[kHeaderLength];
  base::store_le(header, D::new_header(components));
  return encoding::v1::encode_item_parts(header, components);
}

template base::Bytes encode_item<Cosine>(base::ByteView);
template base::Bytes encode_item<Euclidean>(base::ByteView);
template base::Bytes encode_item<Manhattan>(base::ByteView);

}  // namespace quarn::db::search::vector
