// Feeds arbitrary bytes to the decoders of base: fixed-width reads, varints,
// ULID and UUID text. Every decoder must return a value or an error; a value
// must encode back to what it consumed, up to the padding and letter case
// that decoders accept.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/byte_reader.h"
#include "base/ulid.h"
#include "base/uuid.h"
#include "base/varint.h"

namespace {

using namespace quarn::base;

void require(bool condition) {
  if (!condition) std::abort();
}

// A decoded varint re-encodes to at most the bytes consumed (the input may be
// padded with zero groups), and decoding the re-encoding gives the value back.
template <typename Read, typename Put>
void check_varint(ByteView data, Read read, Put put) {
  ByteReader in(data);
  while (!in.empty()) {
    const std::size_t start = in.position();
    auto value = read(in);
    if (!value) {
      require(in.position() == start && value.error().offset == start);
      return;
    }
    ByteWriter out;
    put(out, *value);
    require(out.size() <= in.position() - start);
    ByteReader again(out.view());
    auto back = read(again);
    require(back.has_value() && *back == *value && again.empty());
  }
}

void check_fixed(ByteView data) {
  ByteReader in(data);
  for (;;) {
    auto width = in.read_u8();
    if (!width) return;
    const std::size_t before = in.position();
    bool ok = false;
    switch (*width % 5) {
      case 0: ok = in.read_be<std::uint16_t>().has_value(); break;
      case 1: ok = in.read_le<std::uint32_t>().has_value(); break;
      case 2: ok = in.read_be<std::int64_t>().has_value(); break;
      case 3: ok = in.read_bytes(*width / 5).has_value(); break;
      case 4: ok = in.skip(*width / 5).has_value(); break;
    }
    if (!ok) {
      require(in.position() == before);
      return;
    }
  }
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const ByteView data(bytes + 1, size - 1);
  switch (bytes[0] % 8) {
    case 0: check_varint(data, read_uleb128_u32, [](ByteWriter& o, std::uint32_t v) { put_uleb128(o, v); }); break;
    case 1: check_varint(data, read_uleb128_u64, put_uleb128); break;
    case 2: check_varint(data, read_sleb128_i64, put_sleb128); break;
    case 3: check_varint(data, read_stopbit_varint_u32, [](ByteWriter& o, std::uint32_t v) { put_stopbit_varint(o, v); }); break;
    case 4: check_varint(data, read_stopbit_varint_u64, put_stopbit_varint); break;
    case 5: check_varint(data, read_stopbit_varint_u128, put_stopbit_varint_u128); break;
    case 6: {
      const std::string_view text = as_string_view(data);
      if (auto ulid = Ulid::parse(text)) require(ulid->to_string() == upper(text));
      if (auto uuid = Uuid::parse(text)) require(uuid->to_string() == lower(text));
      break;
    }
    case 7: check_fixed(data); break;
  }
  return 0;
}
