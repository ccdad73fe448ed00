#include "db/search/vector/item.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "db/search/vector/unaligned_vector.h"
#include "search/vector/test_util.h"

namespace quarn::db::search::vector {
namespace {

using testing::bits_of;
using testing::bytes_of;
using testing::ByteVec;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

ByteVec value_of(std::uint32_t header, const std::vector<float>& components) {
  ByteVec out = {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                 static_cast<std::uint8_t>(header >> 16), static_cast<std::uint8_t>(header >> 24)};
  const ByteVec payload = bytes_of(components);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Both decodes of one metric give the same error text, or "ok".
template <class D>
std::string decode_text(const ByteVec& value, std::size_t dimension) {
  const auto borrowed = decode_item_borrowed<D>(value, dimension);
  const auto owned = decode_item<D>(value, dimension);
  EXPECT_EQ(borrowed.has_value(), owned.has_value());
  if (!borrowed || !owned) {
    EXPECT_EQ(borrowed.error(), owned.error());
    return borrowed.error().to_string();
  }
  return "ok";
}

TEST(DecodeItem, ChecksInOrder) {
  const std::uint32_t five = 0x40A00000;  // the norm of (3, 4)
  ByteVec odd = value_of(0, {1, 2});
  odd.push_back(0);
  struct Case {
    const char* name;
    ByteVec value;
    std::size_t dimension;
    std::string cosine;  // the cosine decode's text
    std::string other;   // Euclidean and Manhattan
  };
  const std::string too_short = "vector item header too short: expected 4 bytes, got ";
  const std::string surplus =
      "invalid vector item payload: Slice of bytes contains 1 too many bytes to be decoded with "
      "the f32 codec.";
  const std::string header =
      "vector item header does not match its payload and bound metric semantic";
  const std::vector<Case> cases = {
      {"empty value", {}, 1, too_short + "0", too_short + "0"},
      {"one byte", {0}, 1, too_short + "1", too_short + "1"},
      {"three bytes", {0, 0, 0}, 1, too_short + "3", too_short + "3"},
      {"surplus byte before the dimension", odd, 7, surplus, surplus},
      {"dimension mismatch", value_of(0, {1, 2}), 3,
       "vector item dimension mismatch: expected 3, got 2",
       "vector item dimension mismatch: expected 3, got 2"},
      {"NaN at index 1 before a wrong header", value_of(12345, {1, kNaN, kNaN}), 3,
       "vector item component 1 is not finite", "vector item component 1 is not finite"},
      {"+infinity", value_of(0, {kInf}), 1, "vector item component 0 is not finite",
       "vector item component 0 is not finite"},
      {"-infinity", value_of(0, {1, -kInf}), 2, "vector item component 1 is not finite",
       "vector item component 1 is not finite"},
      {"largest finite passes the finite check", value_of(0, {std::numeric_limits<float>::max()}),
       1, header, "ok"},
      {"norm header", value_of(five, {3, 4}), 2, "ok", header},
      {"norm one unit in the last place above", value_of(five + 1, {3, 4}), 2, header, header},
      {"norm one unit in the last place below", value_of(five - 1, {3, 4}), 2, header, header},
      {"zero header", value_of(0, {3, 4}), 2, header, "ok"},
      {"zero vector with header 0", value_of(0, {0, 0}), 2, "ok", "ok"},
      {"4 zero bytes at dimension 0", {0, 0, 0, 0}, 0, "ok", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text<Cosine>(c.value, c.dimension), c.cosine);
    EXPECT_EQ(decode_text<Euclidean>(c.value, c.dimension), c.other);
    EXPECT_EQ(decode_text<Manhattan>(c.value, c.dimension), c.other);
  }
}

TEST(DecodeItem, ErrorFields) {
  const ByteVec two_bytes = {1, 2};
  const auto short_value = decode_item_borrowed<Euclidean>(two_bytes, 1);
  ASSERT_FALSE(short_value.has_value());
  EXPECT_EQ(short_value.error(), VectorItemDecodeError::header_too_short(4, 2));
  const ByteVec with_nan = value_of(0, {1, kNaN});
  const auto nan = decode_item_borrowed<Euclidean>(with_nan, 2);
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().kind(), VectorItemDecodeError::Kind::NonFiniteComponent);
  EXPECT_EQ(nan.error().index(), 1u);
  EXPECT_EQ(nan.error().to_db_error().to_string(),
            "Invalid vector item: vector item component 1 is not finite");
  EXPECT_EQ(VectorItemDecodeError::dimension_overflow().to_string(),
            "vector item dimension arithmetic overflow");
  EXPECT_EQ(VectorItemDecodeError::zero_word_size().to_string(),
            "vector item codec word size must be non-zero");
}

TEST(DecodeItem, BorrowedReadsInPlaceAndOwnedCopies) {
  // An odd offset: the components are read unaligned where they lie.
  ByteVec storage = {0xEE};
  const ByteVec value = value_of(0x40A00000, {3, 4});
  storage.insert(storage.end(), value.begin(), value.end());
  const base::ByteView stored(storage.data() + 1, value.size());

  const auto borrowed = decode_item_borrowed<Cosine>(stored, 2);
  ASSERT_TRUE(borrowed.has_value());
  EXPECT_EQ(borrowed->components().data(), stored.data() + 4);
  EXPECT_EQ(borrowed->header(), 0x40A00000u);

  const auto owned = decode_item<Cosine>(stored, 2);
  ASSERT_TRUE(owned.has_value());
  EXPECT_NE(owned->components().data(), stored.data() + 4);
  EXPECT_EQ(ByteVec(owned->components().begin(), owned->components().end()), bytes_of({3, 4}));
  // Copies share the one buffer.
  const Item<Cosine> copy = *owned;
  EXPECT_EQ(copy.components().data(), owned->components().data());
  EXPECT_EQ(Cosine::distance(copy.view(), borrowed->view()), 0.0f);
}

TEST(EncodeItem, HeaderThenComponentsAndDecodesBack) {
  const ByteVec components = bytes_of({3, 4});
  EXPECT_EQ(encode_item<Cosine>(components).to_vector(), value_of(0x40A00000, {3, 4}));
  EXPECT_EQ(encode_item<Euclidean>(components).to_vector(), value_of(0, {3, 4}));
  const ByteVec wide = bytes_of({1e-40f, -2.5f, 3e38f, 0.0f, -0.0f});
  const base::Bytes cosine = encode_item<Cosine>(wide);
  const base::Bytes manhattan = encode_item<Manhattan>(wide);
  EXPECT_TRUE(decode_item<Cosine>(cosine, 5).has_value());
  EXPECT_TRUE(decode_item<Manhattan>(manhattan, 5).has_value());
}

TEST(UnalignedVectorCodec, ViewsAndIterates) {
  using Codec = UnalignedVectorCodec<float>;
  const std::vector<float> floats = {1.5f, -2.0f, 1e-42f};
  const base::ByteView view = Codec::from_slice(floats);
  EXPECT_EQ(view.size(), 12u);
  EXPECT_EQ(static_cast<const void*>(view.data()), static_cast<const void*>(floats.data()));

  ByteVec bytes = bytes_of(floats);
  bytes.insert(bytes.end(), {0x7F, 0x7F, 0x7F});  // a remainder is not a component
  std::vector<std::uint32_t> seen;
  for (const float x : Codec::iter(bytes)) seen.push_back(bits_of(x));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{bits_of(1.5f), bits_of(-2.0f), bits_of(1e-42f)}));
  EXPECT_EQ(Codec::kName, "f32");
  EXPECT_EQ((SizeMismatch{"f32", 3}.to_string()),
            "Slice of bytes contains 3 too many bytes to be decoded with the f32 codec.");
}

}  // namespace
}  // namespace quarn::db::search::vector
