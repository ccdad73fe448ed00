#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "base/byte_writer.h"
#include "base/try.h"

namespace quarn::base {
namespace {

// Keeps only success or the error of a read.
template <typename T>
std::expected<void, DecodeError> status(const std::expected<T, DecodeError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

TEST(ByteWriter, WritesBothByteOrders) {
  ByteWriter out;
  out.put_u8(0xAB);
  out.put_be<std::uint16_t>(0x0102);
  out.put_le<std::uint16_t>(0x0102);
  out.put_be<std::uint32_t>(0x01020304);
  out.put_le<std::uint32_t>(0x01020304);
  out.put_be<std::int64_t>(-2);
  out.put_le<std::uint64_t>(0x0102030405060708);
  out.put_bytes(as_bytes("xy"));
  const std::vector<std::uint8_t> expected = {
      0xAB, 0x01, 0x02, 0x02, 0x01, 0x01, 0x02, 0x03, 0x04, 0x04, 0x03, 0x02, 0x01,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 'x',  'y'};
  EXPECT_EQ(std::move(out).take(), expected);
}

TEST(ByteWriter, AppendsToAnExistingBuffer) {
  ByteWriter out(std::vector<std::uint8_t>{1, 2});
  out.put_be<std::uint16_t>(0x0304);
  EXPECT_EQ(std::move(out).take(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(ByteReader, ReadsWhatTheWriterWrote) {
  ByteWriter out;
  out.put_be<std::uint32_t>(0xDEADBEEF);
  out.put_le<std::int32_t>(-5);
  out.put_be<std::uint64_t>(UINT64_MAX);
  out.put_u8(7);
  out.put_bytes(as_bytes("tail"));
  const auto bytes = std::move(out).take();

  ByteReader in(bytes);
  EXPECT_EQ(in.read_be<std::uint32_t>(), 0xDEADBEEFu);
  EXPECT_EQ(in.read_le<std::int32_t>(), -5);
  EXPECT_EQ(in.read_be<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(in.peek(), 7);
  EXPECT_EQ(in.read_u8(), 7);
  EXPECT_EQ(in.remaining(), 4u);
  auto tail = in.read_bytes(4);
  ASSERT_TRUE(tail);
  EXPECT_EQ(as_string_view(*tail), "tail");
  EXPECT_TRUE(in.empty());
}

// Every read that needs more bytes than are left fails with the offset of the
// item, and leaves the reader where it was.
TEST(ByteReader, RunningOutIsAnErrorValue) {
  const std::array<std::uint8_t, 3> bytes = {1, 2, 3};
  struct Case {
    const char* name;
    std::size_t skip_first;
    std::function<std::expected<void, DecodeError>(ByteReader&)> read;
    std::string_view item;
  };
  const Case cases[] = {
      {"u32 from 3 bytes", 0, [](ByteReader& r) { return status(r.read_be<std::uint32_t>()); }, "u32"},
      {"u16 from 1 byte", 2, [](ByteReader& r) { return status(r.read_le<std::uint16_t>()); }, "u16"},
      {"i64", 1, [](ByteReader& r) { return status(r.read_be<std::int64_t>()); }, "i64"},
      {"u8 at end", 3, [](ByteReader& r) { return status(r.read_u8()); }, "u8"},
      {"bytes", 1, [](ByteReader& r) { return status(r.read_bytes(3)); }, "bytes"},
      {"huge bytes", 0, [](ByteReader& r) { return status(r.read_bytes(SIZE_MAX)); }, "bytes"},
      {"skip", 2, [](ByteReader& r) { return r.skip(2); }, "bytes"},
      {"peek", 3, [](ByteReader& r) { return status(r.peek()); }, "u8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader in(bytes);
    ASSERT_TRUE(in.skip(c.skip_first));
    auto result = c.read(in);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (DecodeError{DecodeErrorKind::UnexpectedEnd, c.skip_first, c.item}));
    EXPECT_EQ(in.position(), c.skip_first);
  }
}

TEST(ByteReader, ErrorsReadWellAndPropagateWithTry) {
  const std::array<std::uint8_t, 5> bytes = {0, 0, 0, 9, 'a'};
  auto read_record = [](ByteView data) -> std::expected<std::string, DecodeError> {
    ByteReader in(data);
    auto length = QUARN_TRY(in.read_be<std::uint32_t>());
    auto body = QUARN_TRY(in.read_bytes(length));
    return std::string(as_string_view(body));
  };
  auto result = read_record(bytes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unexpected end of input reading bytes at offset 4");
  EXPECT_EQ((DecodeError{DecodeErrorKind::Overflow, 3, "LEB128 u32"}).message(),
            "LEB128 u32 at offset 3 overflows");
}

}  // namespace
}  // namespace quarn::base
