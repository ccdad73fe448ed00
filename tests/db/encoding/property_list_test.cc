#include "db/encoding/v1/property/property_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "db/encoding/v1/byte_io.h"
#include "encoding/test_util.h"

namespace quarn::db::encoding::v1 {
namespace {

using testing::ByteVec;
using testing::bytes_of;
using PV = PropertyValue;

// Hand layout of archive bytes, independent of the writer.
class Layout {
 public:
  explicit Layout(std::size_t size) : bytes_(size, 0) {}
  void inline_text(std::size_t at, std::string_view text) {
    std::memset(&bytes_[at], 0xFF, 8);
    std::memcpy(&bytes_[at], text.data(), text.size());
  }
  void u32(std::size_t at, std::uint32_t v) { store_le(&bytes_[at], v); }
  void ptr(std::size_t at, std::size_t target) {
    store_le(&bytes_[at], static_cast<std::uint32_t>(static_cast<std::int32_t>(target - at)));
  }
  void i64_record(std::size_t at, std::int64_t v) {
    bytes_[at] = 2;
    store_le(&bytes_[at + 8], static_cast<std::uint64_t>(v));
  }
  // A map node whose entries are (name, I64 value) with inline names.
  void node(std::size_t at, bool inner, const std::vector<std::pair<std::string, std::int64_t>>& entries) {
    bytes_[at] = inner ? 1 : 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      inline_text(at + 4 + 8 * i, entries[i].first);
      i64_record(at + 48 + 16 * i, entries[i].second);
    }
    if (!inner) u32(at + 128, static_cast<std::uint32_t>(entries.size()));
  }
  void inner_links(std::size_t at, const std::vector<std::optional<std::size_t>>& lesser,
                   std::optional<std::size_t> greater) {
    for (std::size_t i = 0; i < 5; ++i) {
      if (lesser[i]) ptr(at + 128 + 4 * i, *lesser[i]); else u32(at + 128 + 4 * i, 1);
    }
    if (greater) ptr(at + 148, *greater); else u32(at + 148, 1);
  }
  const ByteVec& bytes() const { return bytes_; }

 private:
  ByteVec bytes_;
};

std::string key(int i) { return i < 10 ? "k0" + std::to_string(i) : "k" + std::to_string(i); }

PV numbered_object(int n) {
  PV::Object object;
  for (int i = 1; i <= n; ++i) object.emplace(key(i), PV::i64(i));
  return PV::object(std::move(object));
}

ByteVec encode(const std::vector<Property>& properties) {
  auto bytes = encode_properties(properties);
  EXPECT_TRUE(bytes.has_value());
  return bytes_of(*bytes);
}

TEST(PropertyList, SingleSmallProperty) {
  const ByteVec expected = testing::concat({testing::text("age"), testing::repeat(0xFF, 5),
                                            {2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0},
                                            {0xE8, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}});
  EXPECT_EQ(encode({{"age", PV::i64(7)}}), expected);
  EXPECT_EQ(decode_properties(expected), (std::vector<Property>{{"age", PV::i64(7)}}));
}

TEST(PropertyList, EmptyListIsZeroBytes) {
  EXPECT_TRUE(encode({}).empty());
  EXPECT_EQ(decode_properties({}), std::vector<Property>{});
}

TEST(PropertyList, NamesOfEightBytesStayInlineAndLongerOnesComeFirst) {
  const ByteVec eight = encode({{"abcdefgh", PV::null()}});
  ASSERT_EQ(eight.size(), 32u);
  EXPECT_EQ(ByteVec(eight.begin(), eight.begin() + 8), testing::text("abcdefgh"));
  const ByteVec nine = encode({{"abcdefghi", PV::null()}});
  EXPECT_EQ(ByteVec(nine.begin(), nine.begin() + 9), testing::text("abcdefghi"));
  // Record at 16: length word 0x89 and pointer -16 back to the text.
  EXPECT_EQ(ByteVec(nine.begin() + 16, nine.begin() + 24), (ByteVec{0x89, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF}));
}

TEST(PropertyList, SixEntryMapIsALeafAndARootInnerNode) {
  Layout l(320);
  l.node(0, false, {{"k01", 1}});
  l.node(136, true, {{"k02", 2}, {"k03", 3}, {"k04", 4}, {"k05", 5}, {"k06", 6}});
  l.inner_links(136, {0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::nullopt);
  l.inline_text(288, "m");
  l.u32(296, 13);
  l.ptr(300, 136);
  l.u32(304, 6);
  l.ptr(312, 288);
  l.u32(316, 1);
  EXPECT_EQ(encode({{"m", numbered_object(6)}}), l.bytes());
  EXPECT_EQ(decode_properties(l.bytes()), (std::vector<Property>{{"m", numbered_object(6)}}));
}

TEST(PropertyList, ThirtySixEntryMapHasHeightThree) {
  auto entries = [](int first, int last) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (int i = first; i <= last; ++i) out.emplace_back(key(i), i);
    return out;
  };
  Layout l(1152);
  l.node(0, false, entries(1, 1));
  l.node(136, true, entries(2, 6));
  l.inner_links(136, {0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::nullopt);
  const std::size_t leaves[] = {288, 424, 560, 696, 832};
  for (int i = 0; i < 5; ++i) l.node(leaves[i], false, entries(8 + 6 * i, 12 + 6 * i));
  l.node(968, true, {{key(7), 7}, {key(13), 13}, {key(19), 19}, {key(25), 25}, {key(31), 31}});
  l.inner_links(968, {136, 288, 424, 560, 696}, 832);
  l.inline_text(1120, "m");
  l.u32(1128, 13);
  l.ptr(1132, 968);
  l.u32(1136, 36);
  l.ptr(1144, 1120);
  l.u32(1148, 1);
  EXPECT_EQ(encode({{"m", numbered_object(36)}}), l.bytes());
  EXPECT_EQ(decode_properties(l.bytes()), (std::vector<Property>{{"m", numbered_object(36)}}));
}

TEST(PropertyList, EveryKindRoundTrips) {
  PV::Object nested;
  nested.emplace("long name of an entry", PV::string("a text longer than eight"));
  nested.emplace("x", PV::array({PV::i64(1), PV::null(), PV::f32_array({})}));
  const std::vector<Property> properties = {
      {"null", PV::null()},
      {"bool", PV::boolean(true)},
      {"i64", PV::i64(-5)},
      {"date", PV::date_time(-1)},
      {"f64", PV::f64(2.5)},
      {"f32", PV::f32(0.1f)},
      {"short", PV::string("hi")},
      {"long string name", PV::string("héllo, a longer text")},
      {"bytes", PV::bytes({1, 2, 3})},
      {"empty bytes", PV::bytes({})},
      {"i64s", PV::i64_array({1, -2, 3})},
      {"f64s", PV::f64_array({1.5, -0.0})},
      {"f32s", PV::f32_array({1.5f, 2.25f, 3})},
      {"strs", PV::string_array({"a", "", "more than eight bytes"})},
      {"array", PV::array({PV::string("nine byte"), PV::object(nested), PV::i64_array({})})},
      {"object", PV::object(nested)},
      {"empty object", PV::object({})},
      {"repeated", PV::i64(1)},
      {"repeated", PV::i64(2)},
  };
  const ByteVec bytes = encode(properties);
  EXPECT_EQ(bytes.size() % 4, 0u);
  const auto decoded = decode_properties(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(*decoded, properties);
  EXPECT_EQ((*decoded)[5].value.as_double(), static_cast<double>(0.1f));
}

TEST(PropertyList, MapsOfEverySizeRoundTrip) {
  for (int n = 0; n <= 1300; n += (n < 250 ? 1 : 37)) {
    SCOPED_TRACE(n);
    const std::vector<Property> properties = {{"m", numbered_object(n)}};
    const auto decoded = decode_properties(encode(properties));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(*decoded, properties);
  }
}

TEST(PropertyList, RepeatedMapNameKeepsTheLaterValue) {
  Layout l(136 + 24 + 8);
  l.node(0, false, {{"a", 1}, {"a", 2}});
  l.inline_text(136, "m");
  l.u32(144, 13);
  l.ptr(148, 0);
  l.u32(152, 2);
  l.ptr(160, 136);
  l.u32(164, 1);
  const auto decoded = decode_properties(l.bytes());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ((*decoded)[0].value, PV::object({{"a", PV::i64(2)}}));
}

TEST(PropertyList, RejectsMalformedArchives) {
  const ByteVec age = encode({{"age", PV::i64(7)}});
  const ByteVec text = encode({{"s", PV::string("0123456789")}});  // text at 0..9, value string form at 28
  auto patched = [](ByteVec b, std::size_t at, std::initializer_list<std::uint8_t> with) {
    std::copy(with.begin(), with.end(), b.begin() + at);
    return b;
  };
  ByteVec deep;  // an array nested far deeper than any reader follows
  {
    // Each level: one 16-byte record pointing at the previous one.
    const int levels = kMaxArchiveDepth + 10;
    deep.resize(16 * levels + 24 + 8, 0);
    for (int i = 1; i < levels; ++i) {
      const std::size_t at = 16 * i;
      deep[at] = 12;
      store_le(&deep[at + 4], static_cast<std::uint32_t>(static_cast<std::int32_t>(16 * (i - 1)) -
                                                         static_cast<std::int32_t>(at + 4)));
      store_le(&deep[at + 8], std::uint32_t{1});
    }
    const std::size_t rec = 16 * levels;
    std::memcpy(&deep[rec], "dddddddd", 8);
    deep[rec + 8] = 12;
    store_le(&deep[rec + 12], static_cast<std::uint32_t>(static_cast<std::int32_t>(16 * (levels - 1)) -
                                                         static_cast<std::int32_t>(rec + 12)));
    store_le(&deep[rec + 16], std::uint32_t{1});
    store_le(&deep[rec + 24], static_cast<std::uint32_t>(-24));
    store_le(&deep[rec + 28], std::uint32_t{1});
  }
  const std::vector<std::pair<const char*, ByteVec>> cases = {
      {"shorter than the root", {0, 0, 0, 0}},
      {"length not a multiple of 4", testing::concat({age, {0, 0}})},
      {"value tag 14", patched(age, 8, {14})},
      {"bool byte 2", patched(patched(age, 8, {1, 2}), 16, {0, 0, 0, 0, 0, 0, 0, 0})},
      {"name not UTF-8", patched(age, 0, {0xC3, 0xFF})},
      {"out-of-line string of length 8", patched(text, 28, {0x88})},
      {"pointer past the end", patched(text, 32, {0x40, 0, 0, 0})},
      {"text overlapping its record", patched(text, 32, {0xF8, 0xFF, 0xFF, 0xFF})},
      {"count past the root", patched(age, 28, {2})},
      {"misaligned records", patched(age, 24, {0xE9})},
      {"nesting too deep", deep},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto decoded = decode_properties(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), EncodingError::Kind::PropertySerialization);
    EXPECT_TRUE(decoded.error().to_string().starts_with("Property serialization error: "));
  }
}

// Objects nested inside wide objects: each level costs the reader one step
// for the object and one per level of its map's tree. A value the writer
// accepts must read back; one the reader would refuse is refused when it is
// written, so nothing unreadable is ever stored.
TEST(PropertyList, WriterRefusesWhatTheReaderWouldRefuse) {
  auto nested = [](int levels, int width) {
    PV value = PV::i64(0);
    for (int level = 0; level < levels; ++level) {
      PV::Object object;
      for (int i = 1; i < width; ++i) object.emplace(key(i), PV::i64(i));
      object.emplace("zz", std::move(value));  // the deepest-placed entry
      value = PV::object(std::move(object));
    }
    return value;
  };
  struct Case {
    const char* name;
    PV value;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"shallow wide objects", nested(10, 36), true},
      {"arrays at the limit", [] {
         PV v = PV::null();
         for (int i = 0; i < kMaxArchiveDepth; ++i) v = PV::array({std::move(v)});
         return v;
       }(), true},
      {"arrays past the limit", [] {
         PV v = PV::null();
         for (int i = 0; i <= kMaxArchiveDepth; ++i) v = PV::array({std::move(v)});
         return v;
       }(), false},
      // 200 levels fit a request's nesting budget; their trees make them
      // deeper than the reader follows.
      {"deep wide objects", nested(200, 36), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Property> properties = {{"p", c.value}};
    const auto bytes = encode_properties(properties);
    if (!c.readable) {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error().kind(), EncodingError::Kind::PropertySerialization);
      EXPECT_FALSE(encode_value_archive(c.value).has_value());
      continue;
    }
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = decode_properties(*bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, properties);
  }
  // Around the limit the writer refuses exactly what the reader refuses.
  for (const int width : {6, 36}) {
    for (int levels = 160; levels <= 260; levels += (levels < 180 ? 1 : 20)) {
      const std::vector<Property> properties = {{"p", nested(levels, width)}};
      const auto bytes = encode_properties(properties);
      if (!bytes) continue;
      ASSERT_TRUE(decode_properties(*bytes).has_value()) << width << " " << levels;
    }
    EXPECT_FALSE(encode_properties({{"p", nested(260, width)}}).has_value()) << width;
  }
  // One-entry objects cost two steps a level (the object and its leaf).
  EXPECT_TRUE(encode_properties({{"p", nested(kMaxArchiveDepth / 2, 1)}}).has_value());
  EXPECT_FALSE(encode_properties({{"p", nested(kMaxArchiveDepth / 2 + 1, 1)}}).has_value());
}

TEST(ValueArchive, PartitionValueLayout) {
  EXPECT_EQ(bytes_of(*encode_value_archive(PV::null())), ByteVec(16, 0));
  EXPECT_EQ(bytes_of(*encode_value_archive(PV::i64(7))),
            (ByteVec{2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
  const ByteVec text = bytes_of(*encode_value_archive(PV::string("abcdefghij")));
  ASSERT_EQ(text.size(), 32u);  // 10 text bytes, padding to 16, record
  EXPECT_EQ(text[16], 6);
  EXPECT_EQ(ByteVec(text.begin() + 20, text.begin() + 28), (ByteVec{0x8A, 0, 0, 0, 0xEC, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace quarn::db::encoding::v1
