#include "db/encoding/v1/indexes/value_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "db/encoding/v1/indexes/index_key.h"
#include "encoding/test_util.h"

namespace quarn::db::encoding::v1 {
namespace {

using testing::ByteVec;
using testing::bytes_of;

// Oracle: Python's hash() with PYTHONHASHSEED=0 is SipHash-1-3 with a zero
// key: hash(text + b'\xff') & (2**64 - 1).
TEST(PersistentHashes, MatchSipHash13ZeroKey) {
  const std::vector<std::pair<std::string, ByteVec>> cases = {
      {"abc", {0xEF, 0x09, 0xE0, 0xF4, 0x89, 0x5A, 0x25, 0x1D}},
      {"", {0x30, 0x40, 0x6E, 0xA5, 0x23, 0xC5, 0x3D, 0xEF}},
      {"age", {0xA5, 0xBD, 0x8C, 0xDF, 0x50, 0xED, 0x7B, 0x95}},
      {"a longer property name", {0x5E, 0x63, 0xEF, 0xB2, 0xD4, 0x79, 0x2A, 0x61}},
      {"0123456", {0x73, 0xAB, 0xA6, 0x60, 0x80, 0x8C, 0x83, 0xE2}},
      {std::string("\0a", 2), {0x21, 0x67, 0xE9, 0xC5, 0x23, 0xE0, 0xFC, 0x15}},
  };
  for (const auto& [text, hash] : cases) {
    SCOPED_TRACE(text);
    const ValueHash value = hash_property_value(base::as_bytes(text));
    EXPECT_EQ(ByteVec(value.begin(), value.end()), hash);
    const NameHash name = hash_property_name(text);
    EXPECT_EQ(ByteVec(name.begin(), name.end()), ByteVec(hash.begin() + 4, hash.end()));
  }
}

TEST(OrderedValue, Forms) {
  auto ordered = [](bool descending, std::string_view text) {
    std::vector<std::uint8_t> out;
    put_ordered_value(out, descending, base::as_bytes(text));
    EXPECT_EQ(out.size(), ordered_value_length(descending, base::as_bytes(text)));
    return out;
  };
  EXPECT_EQ(ordered(true, ""), (ByteVec{0xFF, 0xFE}));
  EXPECT_EQ(ordered(true, "a"), (ByteVec{0x9E, 0xFF, 0xFE}));
  EXPECT_EQ(ordered(true, std::string("a\0", 2)), (ByteVec{0x9E, 0xFF, 0x00, 0xFF, 0xFE}));
  EXPECT_EQ(ordered(false, "abc"), testing::text("abc"));
  // Descending forms sort in reverse order of the texts, a text before its prefixes.
  const std::vector<std::string> texts = {"", std::string("\0", 1), std::string("\0\0", 2), "a",
                                          std::string("a\0", 2), "ab", "b", "\xC3\xA9"};
  for (const auto& x : texts) {
    for (const auto& y : texts) {
      const auto fx = ordered(true, x);
      const auto fy = ordered(true, y);
      EXPECT_EQ(fx < fy, y < x) << x.size() << " " << y.size();
    }
    for (const bool descending : {false, true}) {
      const auto form = ordered(descending, x);
      const auto back = decode_range_value(descending, form);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(back->view(), x);
    }
  }
}

// Property: the byte order of encoded forms is the order of the values.
// Integers and date-times through their index texts; texts through range
// keys, descending forms in exactly the reverse order (a text before its
// prefixes, NUL bytes included), ids ascending within one value.
TEST(OrderPreservation, EncodedByteOrderFollowsValueOrder) {
  std::mt19937_64 rng(20261217);
  std::vector<std::int64_t> ints = {std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::min() + 1,
                                    -1000,
                                    -10,
                                    -9,
                                    -1,
                                    0,
                                    1,
                                    9,
                                    10,
                                    std::numeric_limits<std::int64_t>::max() - 1,
                                    std::numeric_limits<std::int64_t>::max()};
  for (int i = 0; i < 300; ++i) {
    const auto v = static_cast<std::int64_t>(rng());
    ints.push_back(v >> (rng() % 64));  // every magnitude
  }
  for (const std::int64_t a : ints) {
    for (const std::int64_t b : ints) {
      for (const bool date_time : {false, true}) {
        const PropertyValue pa = date_time ? PropertyValue::date_time(a) : PropertyValue::i64(a);
        const PropertyValue pb = date_time ? PropertyValue::date_time(b) : PropertyValue::i64(b);
        const std::string ta = pa.to_index_string();
        const std::string tb = pb.to_index_string();
        ASSERT_EQ(ta.size(), 20u);
        ASSERT_EQ(ta < tb, a < b) << a << " " << b;
        ASSERT_EQ(ta == tb, a == b) << a << " " << b;
      }
    }
  }

  // Short texts over an alphabet that makes prefixes, NULs and multi-byte
  // characters frequent.
  const std::vector<std::string> alphabet = {std::string(1, '\0'), "\x01", "a", "b", "\x7F", "\xC3\xA9",
                                             "\xF4\x8F\xBF\xBF"};
  std::vector<std::string> texts = {""};
  for (int i = 0; i < 120; ++i) {
    std::string t;
    const std::size_t n = rng() % 5;
    for (std::size_t k = 0; k < n; ++k) t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  const NameHash h = hash_property_name("p");
  const std::uint64_t ids[] = {0, 0xFF, std::numeric_limits<std::uint64_t>::max()};
  auto key_bytes = [&](const IndexKey& key) {
    std::vector<std::uint8_t> out;
    key.encode_into(out);
    return out;
  };
  for (const std::string& x : texts) {
    for (const std::string& y : texts) {
      const bool text_less = x < y;  // std::string orders bytes unsigned
      std::vector<std::uint8_t> dx;
      std::vector<std::uint8_t> dy;
      put_ordered_value(dx, true, base::as_bytes(x));
      put_ordered_value(dy, true, base::as_bytes(y));
      ASSERT_EQ(dx < dy, y < x);
      ASSERT_EQ(dx == dy, x == y);
      const bool prefix = x.size() <= y.size() ? y.starts_with(x) : x.starts_with(y);
      for (const std::uint64_t ix : ids) {
        for (const std::uint64_t iy : ids) {
          const auto desc_x = key_bytes(RangeIndexKey{h, x, ix, RangeIndexDirection::Desc});
          const auto desc_y = key_bytes(RangeIndexKey{h, y, iy, RangeIndexDirection::Desc});
          const bool desc_expected = x == y ? ix < iy : y < x;
          ASSERT_EQ(desc_x < desc_y, desc_expected);
          const auto edge_x = key_bytes(EdgeRangeIndexKey{EdgeRangeIndexDirection::Desc, EdgeDirection::Out, 5, h, x, ix});
          const auto edge_y = key_bytes(EdgeRangeIndexKey{EdgeRangeIndexDirection::Desc, EdgeDirection::Out, 5, h, y, iy});
          ASSERT_EQ(edge_x < edge_y, desc_expected);
          if (prefix && x != y) continue;  // ascending forms have no terminator
          const auto asc_x = key_bytes(GlobalEdgeRangeIndexKey{h, x, ix, RangeIndexDirection::Asc});
          const auto asc_y = key_bytes(GlobalEdgeRangeIndexKey{h, y, iy, RangeIndexDirection::Asc});
          ASSERT_EQ(asc_x < asc_y, x == y ? ix < iy : text_less);
        }
      }
    }
  }
}

TEST(OrderedValue, DecodeErrors) {
  struct Case {
    bool descending;
    ByteVec bytes;
    EncodingError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {true, {0xFE}, EncodingError::Kind::InvalidIndexKey, "descending range value missing terminator"},
      {true, {0x41, 0xFF}, EncodingError::Kind::InvalidIndexKey, "descending range value missing terminator"},
      {true, {0xFF, 0x01, 0xFF, 0xFE}, EncodingError::Kind::InvalidIndexKey, "invalid descending range value escape"},
      {true, {0x41, 0xFF, 0xFF, 0xFE}, EncodingError::Kind::InvalidIndexKey, "invalid descending range value escape"},
      {true, {0x3C, 0xFF, 0xFE}, EncodingError::Kind::InvalidUtf8, ""},
      {false, {0xC3}, EncodingError::Kind::InvalidUtf8, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto r = decode_range_value(cases[i].descending, cases[i].bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), cases[i].kind);
    if (!cases[i].message.empty()) {
      EXPECT_EQ(r.error().message(), cases[i].message);
    }
  }
}

TEST(ScanPrefixes, BytesAndBounds) {
  const NameHash h = hash_property_name("abc");
  const ByteVec hb(h.begin(), h.end());
  using testing::concat;
  EXPECT_EQ(bytes_of(RangeScanPrefix::for_kind(RangeIndexDirection::Asc).to_bytes()), (ByteVec{3, 1}));
  EXPECT_EQ(bytes_of(RangeScanPrefix::for_kind(RangeIndexDirection::Desc).to_bytes()), (ByteVec{3, 5}));
  EXPECT_EQ(bytes_of(RangeScanPrefix::for_property(RangeIndexDirection::Asc, h).to_bytes()),
            concat({{3, 1}, hb}));
  const RangeScanValuePrefix desc{RangeIndexDirection::Desc, h, base::as_bytes("a")};
  EXPECT_EQ(bytes_of(desc.to_bytes()), concat({{3, 5}, hb, {0x9E, 0xFF, 0xFE}}));
  EXPECT_EQ(bytes_of(desc.inclusive_end_bound()),
            concat({{3, 5}, hb, {0x9E, 0xFF, 0xFE}, testing::repeat(0xFF, 8), {0}}));
  const RangeScanValuePrefix asc{RangeIndexDirection::Asc, h, base::as_bytes("ab")};
  EXPECT_EQ(bytes_of(asc.to_bytes()), concat({{3, 1}, hb, testing::text("ab")}));
  const GlobalEdgeRangeScanValuePrefix global{RangeIndexDirection::Desc, h, base::as_bytes("")};
  EXPECT_EQ(bytes_of(global.to_bytes()), concat({{3, 0x0A}, hb, {0xFF, 0xFE}}));
  EXPECT_EQ(bytes_of(GlobalEdgeRangeScanPrefix::for_kind(RangeIndexDirection::Asc).to_bytes()), (ByteVec{3, 9}));
  EXPECT_EQ(bytes_of(GlobalEdgeRangeScanPrefix::for_property(RangeIndexDirection::Desc, h).to_bytes()),
            concat({{3, 0x0A}, hb}));
  EXPECT_EQ(bytes_of(global.inclusive_end_bound()),
            concat({{3, 0x0A}, hb, {0xFF, 0xFE}, testing::repeat(0xFF, 8), {0}}));
  EXPECT_EQ(bytes_of(exclusive_prefix_end_bound(ByteVec{3, 1})), (ByteVec{3, 1, 0xFF}));
}

TEST(PartitionValue, IsTheSingleValueArchive) {
  EXPECT_EQ(bytes_of(*encode_index_partition_value(PropertyValue::null())), ByteVec(16, 0));
  EXPECT_EQ(bytes_of(*encode_index_partition_value(PropertyValue::i64(7))),
            (ByteVec{2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes_of(*encode_index_partition_value(PropertyValue::string("same"))),
            bytes_of(*encode_index_partition_value(PropertyValue::string("same"))));
}

}  // namespace
}  // namespace quarn::db::encoding::v1
