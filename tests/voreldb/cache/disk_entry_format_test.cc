#include "voreldb/cache/disk_entry_format.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/hex.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using quarn::base::Bytes;
using quarn::base::ByteWriter;
using quarn::base::Ulid;
using V1Kind = SerializedCachedEntry::V1Kind;

const Ulid kUlid = Ulid::from_parts(1700000000000, 0x1234, 0x5678);

std::string hex_of(quarn::base::ByteView bytes) { return quarn::base::to_hex(bytes); }

Bytes from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return Bytes(std::move(out));
}

std::vector<std::uint8_t> key_bytes(const CachedKey& key) {
  ByteWriter out;
  encode_key(SerializedCachedKey::from(key), out);
  return std::move(out).take();
}

std::vector<std::uint8_t> value_bytes(const SerializedCachedEntry& entry) {
  ByteWriter out;
  encode_value(entry, out);
  return std::move(out).take();
}

// The expected bytes, built by Python's struct module with its own Crockford
// base32 of the ULID; one hex line per case, in the order of kCases.
constexpr const char* kOracle = R"(
import struct
def ulid_text(value):
    alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
    return "".join(alphabet[(value >> (5 * (25 - i))) & 31] for i in range(26)).encode()
ulid = ulid_text(((1700000000000 << 16 | 0x1234) << 64) | 0x5678)
cases = [
    struct.pack("<IQIQQ", 1, 0, 0, 7, 4096),
    struct.pack("<IQIQ", 1, 5, 1, 26) + ulid + struct.pack("<Q", 8192),
    struct.pack("<IIQQ", 0, 0, 7, 4096),
    struct.pack("<IIQ", 0, 0, 3) + bytes([0xAA, 0xBB, 0xCC]),
    struct.pack("<IIQ", 1, 0, 1) + struct.pack("<Q", 3) + b"_bf" + struct.pack("<Q", 2) + bytes([1, 2]),
    struct.pack("<IIQ", 1, 0, 0),
    struct.pack("<IIQ", 0, 2, 2) + bytes([1, 2]),
]
for case in cases:
    print(case.hex())
)";

TEST(DiskEntryFormat, BytesMatchAnIndependentLayout) {
  std::istringstream oracle(quarn::testing::run_python_code(kOracle));
  std::vector<std::string> expected;
  for (std::string line; std::getline(oracle, line);) expected.push_back(line);
  ASSERT_EQ(expected.size(), 7u);

  // Keys: a WAL key, a compacted key, and a version 1 key read back.
  const CachedKey wal{0, SsTableId::wal(7), 4096};
  EXPECT_EQ(hex_of(key_bytes(wal)), expected[0]);
  EXPECT_EQ(key_bytes(wal).size(), 32u);
  const CachedKey compacted{5, SsTableId::compacted(kUlid), 8192};
  const auto compacted_bytes = key_bytes(compacted);
  EXPECT_EQ(hex_of(compacted_bytes), expected[1]);
  ASSERT_EQ(compacted_bytes.size(), 58u);
  EXPECT_EQ(hex_of(std::span(compacted_bytes).subspan(16, 8)), "1a00000000000000");
  for (const CachedKey& key : {wal, compacted}) {
    EXPECT_EQ(encoded_key_size(SerializedCachedKey::from(key)), key_bytes(key).size());
    EXPECT_EQ(decode_key(key_bytes(key))->into_cached_key(), key);
  }
  const Bytes v1 = from_hex(expected[2]);
  EXPECT_EQ(decode_key(v1.view())->into_cached_key(), (CachedKey{0, SsTableId::wal(7), 4096}));

  // Values: a block payload, one filter, no filters.
  const SerializedCachedEntry block{SerializedCachedEntry::V1{V1Kind::Block, from_hex("aabbcc")}};
  const SerializedCachedEntry one_filter{
      SerializedCachedEntry::V2Filters{{{"_bf", from_hex("0102")}}}};
  const SerializedCachedEntry no_filters{SerializedCachedEntry::V2Filters{}};
  const std::vector<std::pair<const SerializedCachedEntry*, std::size_t>> values{
      {&block, 19}, {&one_filter, 37}, {&no_filters, 16}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    const auto bytes = value_bytes(*values[i].first);
    EXPECT_EQ(hex_of(bytes), expected[3 + i]);
    EXPECT_EQ(bytes.size(), values[i].second);
    EXPECT_EQ(encoded_value_size(*values[i].first), values[i].second);
  }
  const CachedEntry none = *decode_cached_entry(from_hex(expected[5]));
  ASSERT_EQ(none.kind(), CachedEntry::Kind::EncodedFilters);
  EXPECT_TRUE(none.encoded_filters()->empty());

  // An old single bloom filter reads as one encoded filter named "_bf".
  const CachedEntry bloom = *decode_cached_entry(from_hex(expected[6]));
  ASSERT_EQ(bloom.kind(), CachedEntry::Kind::EncodedFilters);
  ASSERT_EQ(bloom.encoded_filters()->size(), 1u);
  EXPECT_EQ(bloom.encoded_filters()->front().name, "_bf");
  EXPECT_EQ(bloom.encoded_filters()->front().data, from_hex("0102"));
}

TEST(DiskEntryFormat, TrailingBytesAreIgnored) {
  const CachedKey key{3, SsTableId::compacted(kUlid), 12};
  auto bytes = key_bytes(key);
  bytes.insert(bytes.end(), {'x', 'y', 'z'});
  EXPECT_EQ(decode_key(bytes)->into_cached_key(), key);

  auto value = value_bytes({SerializedCachedEntry::V2Filters{{{"_bf", from_hex("0102")}}}});
  value.push_back(0xFF);
  const CachedEntry entry = *decode_cached_entry(Bytes(std::move(value)));
  ASSERT_EQ(entry.encoded_filters()->size(), 1u);
  EXPECT_EQ(entry.encoded_filters()->front().data, from_hex("0102"));
}

TEST(DiskEntryFormat, MalformedInputFailsWithItsReason) {
  using Kind = DiskEntryDecodeError::Kind;
  const std::string ulid_key_head = "01000000" "0000000000000000" "01000000";
  struct Case {
    const char* name;
    bool is_key;
    std::string hex;
    Kind kind;
    std::string fragment;
  };
  const std::vector<Case> cases{
      {"key tag 2", true, "02000000", Kind::InvalidTag, "variant index 0 <= i < 2"},
      {"sst id tag 2", true, "01000000" "0000000000000000" "02000000", Kind::InvalidTag, "variant index 0 <= i < 2"},
      {"key cut short", true, hex_of(key_bytes({0, SsTableId::wal(7), 4096})).substr(0, 62), Kind::UnexpectedEnd, ""},
      {"ulid text of 5 bytes", true, ulid_key_head + "0500000000000000" "3031323334" "0000000000000000",
       Kind::InvalidUlid, "invalid ULID"},
      {"ulid text with a bad letter", true, ulid_key_head + "1a00000000000000" + std::string(52, '2') + "0000000000000000",
       Kind::InvalidUlid, "invalid ULID"},
      {"ulid length past the end", true, ulid_key_head + "ffffffffffffffff", Kind::UnexpectedEnd, ""},
      {"outer value tag 2", false, "02000000" "00000000", Kind::InvalidTag, "variant index 0 <= i < 2"},
      {"v1 tag 4", false, "00000000" "04000000", Kind::InvalidTag, "variant index 0 <= i < 4"},
      {"v2 tag 1", false, "01000000" "01000000", Kind::InvalidTag, "variant index 0 <= i < 1"},
      {"payload past the end", false, "00000000" "00000000" "6400000000000000" "aabbcc", Kind::UnexpectedEnd, ""},
      {"filter count past the end", false, "01000000" "00000000" "ffffffffffffffff", Kind::UnexpectedEnd, ""},
      {"filter name not UTF-8", false, "01000000" "00000000" "0100000000000000" "0100000000000000" "ff"
       "0000000000000000", Kind::InvalidUtf8, "UTF-8"},
      {"index that does not verify", false, "00000000" "01000000" "0100000000000000" "01", Kind::Conversion,
       "voreldb error ("},
      {"stats that do not decode", false, "00000000" "03000000" "0100000000000000" "01", Kind::Conversion,
       "voreldb error ("},
      {"block too short for its offsets", false, "00000000" "00000000" "0100000000000000" "01", Kind::Conversion,
       "voreldb error ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = from_hex(c.hex);
    const DiskEntryDecodeError error = c.is_key ? error_of(decode_key(bytes.view())) : error_of(decode_cached_entry(bytes));
    EXPECT_EQ(error.kind, c.kind) << error.message;
    EXPECT_NE(error.message.find(c.fragment), std::string::npos) << error.message;
    if (c.kind == Kind::Conversion) {
      std::string lower = error.message;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(error.message, lower);
      EXPECT_EQ(error.message.back(), ')');
    }
  }
}

// Every kind of entry survives its disk form, filters as encoded filters.
TEST(DiskEntryFormat, EntriesRoundTrip) {
  const auto block = CachedEntry::block(std::make_shared<const Block>(Bytes::from_string("rows"), std::vector<std::uint16_t>{0, 2}));
  SstStats stats{1, 2, 3, 4, 5, {{1, 2, 3}}};
  const auto stats_entry = CachedEntry::stats(std::make_shared<const SstStats>(stats));
  for (const CachedEntry& entry : {block, stats_entry}) {
    const auto serialized = SerializedCachedEntry::from(entry);
    auto bytes = value_bytes(serialized);
    EXPECT_EQ(bytes.size(), encoded_value_size(serialized));
    const CachedEntry back = *decode_cached_entry(Bytes(std::move(bytes)));
    ASSERT_EQ(back.kind(), entry.kind());
    if (entry.block()) {
      EXPECT_EQ(*back.block(), *entry.block());
    } else {
      EXPECT_EQ(*back.stats(), stats);
    }
  }
}

}  // namespace
}  // namespace voreldb
