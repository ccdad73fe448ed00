#include "orvane/common/binary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/hex.h"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size() + 1; i += 3) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(VInt, EncodingsTable) {
  struct Case {
    std::uint64_t value;
    const char* bytes;
  };
  const Case cases[] = {
      {0, "80"},
      {1, "81"},
      {5, "85"},
      {127, "FF"},
      {128, "00 81"},
      {300, "2C 82"},
      {(1ull << 14) - 1, "7F FF"},
      {1ull << 14, "00 00 81"},
      {(1ull << 32) - 1, "7F 7F 7F 7F 8F"},
      {(1ull << 63) - 1, "7F 7F 7F 7F 7F 7F 7F 7F FF"},
      {1ull << 63, "00 00 00 00 00 00 00 00 00 81"},
      {~0ull, "7F 7F 7F 7F 7F 7F 7F 7F 7F 81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Bytes expected = hex(c.bytes);
    std::uint8_t buffer[10];
    EXPECT_EQ(VInt{c.value}.serialize_into(buffer), expected.size());
    EXPECT_EQ(serialize_to_vec(VInt{c.value}), expected);
    EXPECT_EQ(num_bytes(VInt{c.value}), expected.size());
    Bytes appended{0xAA};
    VInt{c.value}.serialize_into_vec(appended);
    EXPECT_EQ(appended.size(), expected.size() + 1);
    ByteReader reader(expected);
    auto decoded = deserialize<VInt>(reader);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->value, c.value);
    EXPECT_TRUE(reader.empty());
    // Below 2^64 the 128-bit form has the same bytes.
    EXPECT_EQ(serialize_to_vec(VIntU128{c.value}), expected);
  }
}

TEST(VInt, U128MaximumTakesNineteenBytes) {
  const uint128 max = ~uint128{0};
  Bytes expected(18, 0x7F);
  expected.push_back(0x83);
  EXPECT_EQ(serialize_to_vec(VIntU128{max}), expected);
  ByteReader reader(expected);
  auto decoded = deserialize<VIntU128>(reader);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->value == max);
}

TEST(VInt, MalformedInputsAreInvalidData) {
  struct Case {
    const char* bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"", kVIntEndOfBuffer},
      {"00 00", kVIntEndOfBuffer},
      {"7F 7F 7F 7F 7F 7F 7F 7F 7F 82", kInvalidVInt64},     // above 2^64 - 1
      {"00 00 00 00 00 00 00 00 00 00 80", kInvalidVInt64},  // eleven bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Bytes bytes = hex(c.bytes);
    ByteReader reader(bytes);
    auto decoded = deserialize<VInt>(reader);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(decoded.error().message(), c.text);
  }
}

TEST(ReadU32VInt, CasesTable) {
  struct Case {
    const char* bytes;
    std::optional<std::uint32_t> value;
    std::size_t used;
  };
  const Case cases[] = {
      {"80", 0, 1},
      {"2C 82 FF", 300, 2},
      {"7F 7F 7F 7F 8F", 0xFFFFFFFFu, 5},
      {"7F 7F 7F 7F 7F", std::nullopt, 0},  // no end byte in five
      {"", std::nullopt, 0},
      {"00 00", std::nullopt, 0},            // cut off
      {"7F 7F 7F 7F 9F", std::nullopt, 0},  // above 2^32 - 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Bytes bytes = hex(c.bytes);
    auto peeked = read_u32_vint_no_advance(bytes);
    ByteView view(bytes);
    auto read = read_u32_vint(view);
    if (c.value) {
      ASSERT_TRUE(peeked && read);
      EXPECT_EQ(peeked->first, *c.value);
      EXPECT_EQ(peeked->second, c.used);
      EXPECT_EQ(*read, *c.value);
      EXPECT_EQ(view.size(), bytes.size() - c.used);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), IoErrorKind::InvalidData);
      EXPECT_EQ(read.error().message(), kInvalidVInt32);
      EXPECT_EQ(view.size(), bytes.size());
    }
  }
  OwnedBytes owned(hex("81 82"));
  EXPECT_EQ(read_u32_vint(owned).value(), 1u);
  EXPECT_EQ(owned.len(), 1u);
}

TEST(BinarySerializable, FixedStringsAndListsTable) {
  EXPECT_EQ(serialize_to_vec(std::uint8_t{7}), hex("07"));
  EXPECT_EQ(serialize_to_vec(std::uint32_t{0x01020304}), hex("04 03 02 01"));
  EXPECT_EQ(serialize_to_vec(std::uint64_t{1}), hex("01 00 00 00 00 00 00 00"));
  EXPECT_EQ(serialize_to_vec(std::string()), hex("80"));
  EXPECT_EQ(serialize_to_vec(std::string("ab")), hex("82 61 62"));
  EXPECT_EQ(serialize_to_vec(std::vector<VInt>{{1}, {2}, {3}}), hex("83 81 82 83"));
  EXPECT_EQ(serialize_to_vec(Bytes{9, 8}), hex("82 09 08"));
  EXPECT_EQ(num_bytes(std::string("abc")), 4u);

  const Bytes list = serialize_to_vec(std::vector<std::string>{"x", "", "yz"});
  OwnedBytes owned(list);
  auto decoded = deserialize<std::vector<std::string>>(owned);
  ASSERT_TRUE(decoded);
  EXPECT_THAT(*decoded, ::testing::ElementsAre("x", "", "yz"));
  EXPECT_TRUE(owned.is_empty());
}

TEST(BinarySerializable, ShortAndCorruptInputsFail) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<IoResult<void>(ByteReader&)> decode;
    IoErrorKind kind;
    std::string_view text;
  };
  auto as_void = [](auto decoder) {
    return [decoder](ByteReader& r) -> IoResult<void> {
      auto v = decoder(r);
      if (!v) return std::unexpected(v.error());
      return {};
    };
  };
  const Case cases[] = {
      {"u32 cut short", hex("01 02 03"), as_void([](ByteReader& r) { return deserialize<std::uint32_t>(r); }),
       IoErrorKind::UnexpectedEof, kFailedToFillWholeBuffer},
      {"u64 cut short", hex("01"), as_void([](ByteReader& r) { return deserialize<std::uint64_t>(r); }),
       IoErrorKind::UnexpectedEof, kFailedToFillWholeBuffer},
      {"byte string cut short", hex("85 01"), as_void([](ByteReader& r) { return deserialize<Bytes>(r); }),
       IoErrorKind::UnexpectedEof, kFailedToFillWholeBuffer},
      {"list of VInt cut short", hex("83 81 02"),
       as_void([](ByteReader& r) { return deserialize<std::vector<VInt>>(r); }), IoErrorKind::InvalidData,
       kVIntEndOfBuffer},
      {"invalid UTF-8", hex("82 C3 28"), as_void([](ByteReader& r) { return deserialize<std::string>(r); }),
       IoErrorKind::InvalidData, "stream did not contain valid UTF-8"},
      // A huge stored count must not reserve: the list fails on its first element.
      {"list with a huge count", hex("7F 7F 7F 7F 7F 7F 7F 7F FF"),
       as_void([](ByteReader& r) { return deserialize<std::vector<std::uint64_t>>(r); }),
       IoErrorKind::UnexpectedEof, kFailedToFillWholeBuffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader reader(c.bytes);
    auto result = c.decode(reader);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().message(), c.text);
  }
}

TEST(BinarySerializable, TextCutShortIsKeptAsRead) {
  const Bytes bytes = hex("85 61 62");
  ByteReader reader(bytes);
  EXPECT_EQ(deserialize<std::string>(reader).value(), "ab");
}

// Accepts at most `limit` bytes per write; records everything it accepted.
class PartialWriter final : public TerminatingWrite {
 public:
  explicit PartialWriter(std::size_t limit, Bytes* sink, int* terminated = nullptr)
      : limit_(limit), sink_(sink), terminated_(terminated) {}
  IoResult<std::size_t> write(ByteView bytes) override {
    const std::size_t n = std::min(limit_, bytes.size());
    sink_->insert(sink_->end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override {
    if (terminated_) ++*terminated_;
    return {};
  }

 private:
  std::size_t limit_;
  Bytes* sink_;
  int* terminated_;
};

TEST(CountingWriter, CountsOnlyAcceptedBytes) {
  Bytes sink;
  int terminated = 0;
  CountingWriter writer(std::make_unique<PartialWriter>(3, &sink, &terminated));
  EXPECT_EQ(writer.write(hex("01 02 03 04 05")).value(), 3u);
  EXPECT_EQ(writer.written_bytes(), 3u);
  ASSERT_TRUE(writer.write_all(hex("06 07 08 09")));
  EXPECT_EQ(writer.written_bytes(), 7u);
  EXPECT_EQ(sink, hex("01 02 03 06 07 08 09"));
  ASSERT_TRUE(writer.terminate_ref());
  EXPECT_EQ(terminated, 1);
}

TEST(BufferedWriter, HoldsBytesUntilFullOrTerminated) {
  Bytes sink;
  int terminated = 0;
  BufferedWriter writer(std::make_unique<PartialWriter>(SIZE_MAX, &sink, &terminated));
  ASSERT_TRUE(writer.write_all(Bytes(100, 1)));
  EXPECT_TRUE(sink.empty());
  ASSERT_TRUE(writer.write_all(Bytes(BufferedWriter::kCapacity, 2)));
  EXPECT_EQ(sink.size(), 100u + BufferedWriter::kCapacity);  // flushed, then written through
  ASSERT_TRUE(writer.write_all(Bytes(5, 3)));
  ASSERT_TRUE(terminate(std::move(writer)));
  EXPECT_EQ(sink.size(), 105u + BufferedWriter::kCapacity);
  EXPECT_EQ(sink.back(), 3);
  EXPECT_EQ(terminated, 1);
}

}  // namespace
}  // namespace orvane
