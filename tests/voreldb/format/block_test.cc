#include "voreldb/format/block.h"
#include "support/error_of.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using quarn::base::Bytes;

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

RowEntry put(std::string_view key, std::string_view value, std::uint64_t seq) {
  return RowEntry{Bytes::from_string(key), ValueDeletable::value(Bytes::from_string(value)), seq, {}, {}};
}

RowEntry tombstone(std::string_view key, std::uint64_t seq) {
  return RowEntry{Bytes::from_string(key), ValueDeletable::tombstone(), seq, {}, {}};
}

std::vector<std::uint8_t> to_vec(const Bytes& b) { return b.to_vector(); }

TEST(Block, V0RowMatchesWorkedExample) {
  BlockBuilderV1 builder(4096);
  ASSERT_TRUE(*builder.add(put("abxy", "w", 4)));
  ASSERT_TRUE(*builder.add(put("abcd", "v", 5)));
  Block block = *std::move(builder).build();
  ASSERT_EQ(block.offsets().size(), 2u);
  const std::size_t second = block.offsets()[1];
  const std::vector<std::uint8_t> row(block.data().begin() + second, block.data().end());
  EXPECT_EQ(row, hex("00 02 00 02 63 64 00 00 00 00 00 00 00 05 00 00 00 00 01 76"));

  Bytes rest = block.data().slice_from(second);
  SstRowEntry decoded = *SstRowCodecV0::decode(rest);
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(decoded.key_prefix_len, 2u);
  EXPECT_EQ(decoded.seq, 5u);
  EXPECT_EQ(decoded.value, ValueDeletable::value(Bytes::from_string("v")));
  EXPECT_EQ(*decoded.restore_full_key(quarn::base::as_bytes("abxy")), Bytes::from_string("abcd"));
}

TEST(Block, V2RowMatchesWorkedExample) {
  BlockBuilderV2 builder(4096, 16);
  ASSERT_TRUE(*builder.add(put("abxy", "w", 4)));
  EXPECT_EQ(builder.entry_encoded_size(put("abcd", "v", 5)), 15u);
  ASSERT_TRUE(*builder.add(put("abcd", "v", 5)));
  Block block = *std::move(builder).build();
  ASSERT_EQ(block.offsets().size(), 1u);
  const std::vector<std::uint8_t> data = to_vec(block.data());
  const std::vector<std::uint8_t> row(data.end() - 15, data.end());
  EXPECT_EQ(row, hex("02 02 01 63 64 76 00 00 00 00 00 00 00 05 00"));

  Bytes rows = block.data();
  SstRowEntryV2 first = *SstRowCodecV2::decode(rows);
  SstRowEntryV2 second = *SstRowCodecV2::decode(rows);
  EXPECT_TRUE(rows.empty());
  Bytes first_key = *first.restore_full_key({});
  EXPECT_EQ(first_key, Bytes::from_string("abxy"));
  EXPECT_EQ(*second.restore_full_key(first_key.view()), Bytes::from_string("abcd"));
}

TEST(Block, FormatOneBlockOfOneRowIsTwentyFourBytes) {
  BlockBuilderV1 builder(4096);
  ASSERT_TRUE(*builder.add(put("cd", "v", 5)));  // 2 + 2 + 2 + 8 + 1 + 4 + 1 = 20 bytes
  const Bytes encoded = std::move(builder).build()->encode();
  ASSERT_EQ(encoded.size(), 24u);
  const std::vector<std::uint8_t> tail(encoded.end() - 4, encoded.end());
  EXPECT_EQ(tail, hex("00 00 00 01"));
}

TEST(Block, TombstonesAndTimestamps) {
  // V2 tombstone: value_len 0x00, no value bytes, flags 0x01.
  std::vector<std::uint8_t> out;
  SstRowEntryV2 row{0, Bytes::from_string("k"), 9, {}, {}, ValueDeletable::tombstone()};
  SstRowCodecV2::encode(out, row);
  EXPECT_EQ(out, hex("00 01 00 6b 00 00 00 00 00 00 00 09 01"));

  // Both timestamps: expire before create, flags 0x06 | 0x08 for a merge.
  out.clear();
  SstRowEntryV2 merge{0, Bytes::from_string("k"), 1, 2, 3, ValueDeletable::merge(Bytes::from_string("m"))};
  SstRowCodecV2::encode(out, merge);
  EXPECT_EQ(out, hex("00 01 01 6b 6d 00 00 00 00 00 00 00 01 0e "
                     "00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03"));
  Bytes buffer(out);
  EXPECT_EQ(SstRowCodecV2::decode(buffer)->value, merge.value);

  // V0 tombstone has neither value_len nor value.
  BlockBuilderV1 v1(4096);
  RowEntry dead = tombstone("k", 9);
  dead.expire_ts = -1;
  ASSERT_TRUE(*v1.add(dead));
  Block block = *std::move(v1).build();
  EXPECT_EQ(to_vec(block.data()), hex("00 00 00 01 6b 00 00 00 00 00 00 00 09 03 ff ff ff ff ff ff ff ff"));
  Bytes rows = block.data();
  SstRowEntry decoded = *SstRowCodecV0::decode(rows);
  EXPECT_TRUE(decoded.value.is_tombstone());
  EXPECT_EQ(decoded.expire_ts, -1);
}

TEST(Block, KeyEqualToReferenceHasEmptySuffix) {
  BlockBuilderV2 builder(4096, 16);
  ASSERT_TRUE(*builder.add(put("same", "1", 2)));
  ASSERT_TRUE(*builder.add(put("same", "2", 1)));
  Bytes rows = std::move(builder).build()->data();
  (void)*SstRowCodecV2::decode(rows);
  SstRowEntryV2 second = *SstRowCodecV2::decode(rows);
  EXPECT_EQ(second.shared_bytes, 4u);
  EXPECT_TRUE(second.key_suffix.empty());
}

TEST(Block, RestartRows) {
  BlockBuilderV2 builder(65536, 16);
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(*builder.add(put("key" + std::to_string(100 + i), "v", 1)));
  Block block = *std::move(builder).build();
  ASSERT_EQ(block.offsets().size(), 2u);
  Bytes at_restart = block.data().slice_from(block.offsets()[1]);
  auto [shared, suffix] = *SstRowCodecV2::decode_key_only(at_restart);
  EXPECT_EQ(shared, 0u);
  EXPECT_EQ(suffix, Bytes::from_string("key116"));

  BlockBuilderV2 no_restarts(65536, 0);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(*no_restarts.add(put("k" + std::to_string(i), "v", 1)));
  EXPECT_EQ(std::move(no_restarts).build()->offsets().size(), 1u);
}

TEST(Block, SizeRules) {
  // A row larger than the block is accepted into an empty builder; the next
  // row then does not fit.
  for (int format : {1, 2}) {
    SCOPED_TRACE(format);
    BlockBuilder builder = format == 1 ? BlockBuilder(BlockBuilderV1(64)) : BlockBuilder(BlockBuilderV2(64, 16));
    ASSERT_TRUE(*builder.add(put("big", std::string(100, 'x'), 1)));
    EXPECT_FALSE(builder.would_fit(put("c", "", 1)));
    EXPECT_FALSE(*builder.add(put("c", "", 1)));
  }
  // Exactly at the block size fits. Format 1: the first row takes 1 + 13 + 4 + 1
  // = 19 bytes; the second shares "a": 1 + 13 + 4 + 1 = 19; 19 + 2 + 2 + 19 = 42.
  BlockBuilderV1 v1(42);
  ASSERT_TRUE(*v1.add(put("a", "1", 1)));
  EXPECT_TRUE(v1.would_fit(put("ab", "1", 1)));
  BlockBuilderV1 v1_small(41);
  ASSERT_TRUE(*v1_small.add(put("a", "1", 1)));
  EXPECT_FALSE(v1_small.would_fit(put("ab", "1", 1)));
  // Format 2: first row 3 + 1 + 1 + 9 = 14; second row (not a restart) 3 + 1 + 1 + 9 = 14;
  // 14 + 14 + 0 + 2 + 2 = 32.
  BlockBuilderV2 v2(32, 16);
  ASSERT_TRUE(*v2.add(put("a", "1", 1)));
  EXPECT_TRUE(v2.would_fit(put("ab", "1", 1)));
  BlockBuilderV2 v2_small(31, 16);
  ASSERT_TRUE(*v2_small.add(put("a", "1", 1)));
  EXPECT_FALSE(v2_small.would_fit(put("ab", "1", 1)));
}

TEST(Block, BuilderErrors) {
  BlockBuilderV1 v1(4096);
  EXPECT_EQ(error_of(v1.add(put("", "v", 1))).code(), VorelDBError::Code::EmptyKey);
  EXPECT_EQ(error_of(BlockBuilderV1(4096).build()).code(), VorelDBError::Code::EmptyBlock);
  BlockBuilderV2 v2(4096, 16);
  EXPECT_EQ(error_of(v2.add(put("", "v", 1))).code(), VorelDBError::Code::EmptyKey);
  EXPECT_EQ(error_of(BlockBuilderV2(4096, 16).build()).code(), VorelDBError::Code::EmptyBlock);
}

TEST(Block, FlagsDecoding) {
  struct Case {
    std::uint8_t flags;
    const char* message;  // null when accepted
  } cases[] = {
      {0x00, nullptr},
      {0x0F & ~0x08, nullptr},
      {0x0E, nullptr},
      {0x09, "Tombstone and Merge Operand are mutually exclusive."},
      {0x10, "Unable to parse flags. This may be caused by reading data encoded with a newer codec."},
      {0x19, "Unable to parse flags. This may be caused by reading data encoded with a newer codec."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    auto result = SstRowCodecV2::decode_flags(c.flags);
    if (!c.message) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    const auto* data = result.error().get_if<error_data::InvalidRowFlags>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->message, c.message);
    EXPECT_EQ(data->encoded_bits, c.flags);
    EXPECT_EQ(data->known_bits, 0x0F);
  }
}

TEST(Block, VarintEncoding) {
  struct Case {
    std::uint32_t value;
    const char* bytes;
  } cases[] = {{0, "00"}, {127, "7f"}, {128, "80 01"}, {300, "ac 02"}, {4294967295u, "ff ff ff ff 0f"}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    put_varint(out, c.value);
    EXPECT_EQ(out, hex(c.bytes)) << c.value;
    EXPECT_EQ(varint_len(c.value), out.size());
  }
}

TEST(Block, RoundTripBothFormats) {
  std::vector<RowEntry> rows;
  for (int i = 0; i < 40; ++i) {
    RowEntry row = put("user/" + std::to_string(1000 + i), std::string(i, 'v'), 100 - i);
    if (i % 7 == 0) row.value = ValueDeletable::tombstone();
    if (i % 5 == 0) row.value = ValueDeletable::merge(Bytes::from_string("op"));
    if (i % 3 == 0) row.create_ts = i;
    if (i % 4 == 0) row.expire_ts = -i;
    rows.push_back(row);
  }
  for (int format : {1, 2}) {
    SCOPED_TRACE(format);
    BlockBuilder builder = format == 1 ? BlockBuilder(BlockBuilderV1(65536)) : BlockBuilder(BlockBuilderV2(65536, 16));
    for (const RowEntry& row : rows) ASSERT_TRUE(*builder.add(row));
    const Bytes encoded = std::move(builder).build()->encode();
    Block block = *Block::decode(encoded);
    Bytes cursor = block.data();
    Bytes reference;
    for (const RowEntry& row : rows) {
      RowEntry decoded;
      if (format == 1) {
        SstRowEntry r = *SstRowCodecV0::decode(cursor);
        Bytes key = *r.restore_full_key(reference.view());
        if (reference.empty()) reference = key;
        decoded = RowEntry{key, r.value, r.seq, r.create_ts, r.expire_ts};
      } else {
        SstRowEntryV2 r = *SstRowCodecV2::decode(cursor);
        reference = *r.restore_full_key(reference.view());
        decoded = RowEntry{reference, r.value, r.seq, r.create_ts, r.expire_ts};
      }
      EXPECT_EQ(decoded, row);
    }
    EXPECT_TRUE(cursor.empty());
  }
}

TEST(Block, MalformedBlocksAreDataErrors) {
  const char* cases[] = {
      "",             // no count
      "05",           // one byte
      "00 01",        // one offset claimed, none present
      "00 00 05 00 01",  // offset 5 beyond 1 byte of rows
      "ff ff",        // 65535 offsets claimed
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    auto block = Block::decode(Bytes(hex(c)));
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(block.error().code(), VorelDBError::Code::EmptyBlock);
  }
  EXPECT_TRUE(Block::decode(Bytes(hex("00 00")))->offsets().empty());
}

TEST(Block, TruncatedRowsAreDataErrors) {
  std::vector<std::uint8_t> v2;
  SstRowEntryV2 row{0, Bytes::from_string("key"), 7, 1, 2, ValueDeletable::value(Bytes::from_string("value"))};
  SstRowCodecV2::encode(v2, row);
  BlockBuilderV1 builder(4096);
  RowEntry v0_row = put("key", "value", 7);
  v0_row.expire_ts = 1;
  ASSERT_TRUE(*builder.add(v0_row));
  const std::vector<std::uint8_t> v0 = to_vec(std::move(builder).build()->data());
  for (std::size_t len = 0; len < v2.size(); ++len) {
    Bytes cut(std::vector<std::uint8_t>(v2.begin(), v2.begin() + len));
    EXPECT_FALSE(SstRowCodecV2::decode(cut).has_value()) << len;
  }
  for (std::size_t len = 0; len < v0.size(); ++len) {
    Bytes cut(std::vector<std::uint8_t>(v0.begin(), v0.begin() + len));
    EXPECT_FALSE(SstRowCodecV0::decode(cut).has_value()) << len;
  }
  // A varint longer than five bytes, and a prefix longer than the reference.
  Bytes long_varint(hex("80 80 80 80 80 01 00 00"));
  EXPECT_FALSE(SstRowCodecV2::decode(long_varint).has_value());
  SstRowEntryV2 shared{5, Bytes::from_string("x"), 1, {}, {}, ValueDeletable::tombstone()};
  EXPECT_FALSE(shared.restore_full_key(quarn::base::as_bytes("ab")).has_value());
}

}  // namespace
}  // namespace voreldb
