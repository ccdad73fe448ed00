// The table layout end to end in memory: statistics, info and index codecs,
// the footer, both builders, checksums, and `flatc` as an independent
// decoder of the FlatBuffers pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/crc32.h"
#include "base/endian.h"
#include "base/logging.h"
#include "voreldb/filter/bloom_filter.h"
#include "voreldb/format/sst_format.h"
#include "voreldb/public_error.h"
#include "voreldb/sst/partitioned_keyspace.h"
#include "voreldb/sst/sst_builder.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using quarn::base::ByteView;
using quarn::base::Bytes;

RowEntry put(std::string key, std::string value, std::uint64_t seq = 1) {
  return RowEntry{Bytes::from_string(key), ValueDeletable::value(Bytes::from_string(value)), seq, {}, {}};
}

// A blob over bytes in memory.
class MemoryBlob final : public ReadOnlyBlob {
 public:
  explicit MemoryBlob(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::expected<std::uint64_t, VorelDBError> len() const override { return bytes_.size(); }
  std::expected<Bytes, VorelDBError> read_range(std::uint64_t start, std::uint64_t end) const override {
    ++reads;
    end = std::min<std::uint64_t>(end, bytes_.size());
    start = std::min(start, end);
    return bytes_.slice(start, end - start);
  }
  mutable int reads = 0;

 private:
  Bytes bytes_;
};

Bytes whole_object(const EncodedSsTable& table) { return table.remaining_as_bytes(); }

Bytes piece(const Bytes& object, std::uint64_t offset, std::uint64_t len) { return object.slice(offset, len); }

// ---- flatc as an oracle ------------------------------------------------------

std::filesystem::path schema_path() {
  return std::filesystem::path(__FILE__).parent_path() / "../../../src/voreldb/format/fbs/sst.fbs";
}

// Decodes `bytes` with flatc and returns its JSON text, or "" when flatc fails.
std::string flatc_json(ByteView bytes, const std::string& root_type) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("sst_flatc_" + std::to_string(::getpid()) + "_" + root_type);
  std::filesystem::create_directories(dir);
  const auto bin = dir / "piece.bin";
  {
    std::ofstream out(bin, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command = "flatc --json --strict-json --raw-binary --root-type voreldb.fbs." + root_type +
                              " -o " + dir.string() + " " + schema_path().string() + " -- " + bin.string() +
                              " > /dev/null 2>&1";
  std::string json;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(dir / "piece.json");
    std::stringstream text;
    text << in.rdbuf();
    json = text.str();
  }
  std::filesystem::remove_all(dir);
  return json;
}

std::string squeeze(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
  return text;
}

// ---- Statistics -------------------------------------------------------------

TEST(SstStats, RoundTripAndEmptyForms) {
  SstStats empty;
  const Bytes encoded = empty.encode();
  EXPECT_EQ(*SstStats::decode(encoded), empty);
  // No fields and no vector at all.
  EXPECT_EQ(squeeze(flatc_json(encoded.view(), "SstStats")), "{}");

  SstStats stats{3, 1, 2, 40, 99, {{2, 1, 0}, {0, 0, 0}, {1, 0, 2}}};
  EXPECT_EQ(*SstStats::decode(stats.encode()), stats);
  const std::string json = squeeze(flatc_json(stats.encode().view(), "SstStats"));
  EXPECT_EQ(json,
            R"({"num_puts":3,"num_deletes":1,"num_merges":2,"raw_key_size":40,"raw_val_size":99,)"
            R"("block_stats":[{"num_puts":2,"num_deletes":1},{},{"num_puts":1,"num_merges":2}]})");
}

TEST(SstStats, RejectsMalformedBuffers) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      {}, {1, 2, 3}, {0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0}, {4, 0, 0, 0, 0xff, 0xff, 0, 0}};
  for (const auto& c : cases) {
    auto decoded = SstStats::decode(Bytes(c));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().code(), VorelDBError::Code::InvalidFlatbuffer);
  }
}

// ---- Info -------------------------------------------------------------------

TEST(SsTableInfo, DefaultsWriteNoFields) {
  FlatBufferSsTableInfoCodec codec;
  const SsTableInfo defaults;
  const Bytes encoded = codec.encode(defaults);
  EXPECT_EQ(*codec.decode(encoded.view()), defaults);
  EXPECT_EQ(squeeze(flatc_json(encoded.view(), "SsTableInfo")), "{}");
}

TEST(SsTableInfo, RoundTripAndFlatcView) {
  FlatBufferSsTableInfoCodec codec;
  SsTableInfo info;
  info.first_entry = Bytes::from_string("a");
  info.last_entry = Bytes::from_string("z");
  info.index_offset = 4096;
  info.index_len = 60;
  info.filter_offset = 4000;
  info.filter_len = 96;
  info.stats_offset = 4156;
  info.stats_len = 44;
  info.sst_type = SstType::Wal;
  info.filter_format = FilterFormat::Composite;
  const Bytes encoded = codec.encode(info);
  EXPECT_EQ(*codec.decode(encoded.view()), info);
  EXPECT_EQ(squeeze(flatc_json(encoded.view(), "SsTableInfo")),
            R"({"first_entry":[97],"index_offset":4096,"index_len":60,"filter_offset":4000,"filter_len":96,)"
            R"("sst_type":"Wal","last_entry":[122],"stats_offset":4156,"stats_len":44,"filter_format":"Composite"})");
}

// Hand-built FlatBuffers tables whose enumeration bytes have no name.
Bytes info_with_bytes(std::uint8_t compression, std::uint8_t sst_type, std::uint8_t filter_format) {
  flatbuffers::FlatBufferBuilder builder;
  builder.ForceDefaults(true);
  const auto start = builder.StartTable();
  builder.AddElement<std::uint8_t>(fbs::SsTableInfo::VT_COMPRESSION_FORMAT, compression, 0);
  builder.AddElement<std::uint8_t>(fbs::SsTableInfo::VT_SST_TYPE, sst_type, 0);
  builder.AddElement<std::uint8_t>(fbs::SsTableInfo::VT_FILTER_FORMAT, filter_format, 0);
  builder.Finish(flatbuffers::Offset<fbs::SsTableInfo>(builder.EndTable(start)));
  return Bytes::copy_from({builder.GetBufferPointer(), builder.GetSize()});
}

TEST(SsTableInfo, EnumerationBytes) {
  FlatBufferSsTableInfoCodec codec;
  // compression_format is read and ignored.
  EXPECT_EQ(*codec.decode(info_with_bytes(3, 0, 0).view()), SsTableInfo{});
  auto bad_type = codec.decode(info_with_bytes(0, 7, 0).view());
  ASSERT_FALSE(bad_type.has_value());
  EXPECT_EQ(bad_type.error().code(), VorelDBError::Code::InvalidFlatbuffer);
  EXPECT_EQ(bad_type.error().source()->to_string(), "unknown SstType value: <UNKNOWN 7>");
  auto bad_format = codec.decode(info_with_bytes(0, 1, 2).view());
  ASSERT_FALSE(bad_format.has_value());
  EXPECT_EQ(bad_format.error().source()->to_string(), "unknown FilterFormat value: <UNKNOWN 2>");
  EXPECT_EQ(sst_type_debug(7), "<UNKNOWN 7>");
}

TEST(SsTableInfo, ChecksummedEncoding) {
  FlatBufferSsTableInfoCodec codec;
  SsTableInfo info;
  info.index_offset = 7;
  std::vector<std::uint8_t> out;
  encode_sst_info(info, out, codec);
  EXPECT_EQ(*decode_sst_info(out, codec), info);

  std::vector<std::uint8_t> flipped = out;
  flipped[0] ^= 1;
  EXPECT_EQ(error_of(decode_sst_info(flipped, codec)).code(), VorelDBError::Code::ChecksumMismatch);
  // Four bytes are too short, even when they are the CRC of nothing.
  const std::uint8_t crc_of_nothing[] = {0, 0, 0, 0};
  EXPECT_EQ(error_of(decode_sst_info(crc_of_nothing, codec)).code(), VorelDBError::Code::EmptyBlockMeta);
}

// ---- Index ------------------------------------------------------------------

TEST(SsTableIndex, VerificationFailures) {
  // Fewer than 4 bytes.
  EXPECT_EQ(error_of(SsTableIndexOwned::create(Bytes::from_string("ab"))).code(), VorelDBError::Code::InvalidFlatbuffer);
  // A root without block_meta.
  {
    flatbuffers::FlatBufferBuilder builder;
    const auto start = builder.StartTable();
    builder.Finish(flatbuffers::Offset<fbs::SsTableIndex>(builder.EndTable(start)));
    EXPECT_FALSE(SsTableIndexOwned::create(Bytes::copy_from({builder.GetBufferPointer(), builder.GetSize()})));
  }
  // A BlockMeta without first_key.
  {
    flatbuffers::FlatBufferBuilder builder;
    const auto meta_start = builder.StartTable();
    builder.AddElement<std::uint64_t>(fbs::BlockMeta::VT_OFFSET, 5, 0);
    const flatbuffers::Offset<fbs::BlockMeta> meta(builder.EndTable(meta_start));
    auto vec = builder.CreateVector(&meta, 1);
    fbs::SsTableIndexBuilder root(builder);
    root.add_block_meta(vec);
    builder.Finish(root.Finish());
    EXPECT_FALSE(SsTableIndexOwned::create(Bytes::copy_from({builder.GetBufferPointer(), builder.GetSize()})));
  }
}

TEST(SsTableIndex, VerifiesFromUnalignedSlices) {
  SsTableFormat format;
  auto builder = format.table_builder();
  ASSERT_TRUE(builder.add(put("k", "v")));
  EncodedSsTable table = *std::move(builder).build();
  std::vector<std::uint8_t> shifted{0};
  shifted.insert(shifted.end(), table.index->bytes().begin(), table.index->bytes().end());
  const Bytes unaligned = Bytes(std::move(shifted)).slice_from(1);
  SsTableIndexOwned index = *SsTableIndexOwned::create(unaligned);
  EXPECT_EQ(index.partitions(), 1u);
}

// ---- Builders and layout ----------------------------------------------------

struct Layout {
  Bytes object;
  std::uint64_t info_offset;
  std::uint16_t version;
};

Layout layout_of(const EncodedSsTable& table) {
  Bytes object = whole_object(table);
  const std::uint8_t* trailer = object.data() + object.size() - 10;
  return {object, quarn::base::load_be<std::uint64_t>(trailer), quarn::base::load_be<std::uint16_t>(trailer + 8)};
}

TEST(SsTableBuilder, ComputeIndexKey) {
  struct Case {
    std::optional<std::string> previous;
    std::string key;
    std::string expected;
  } table[] = {{std::nullopt, "apple", ""},
               {"apple", "apricot", "apr"},
               {"ab", "abcd", "abc"},
               {"abz", "ac", "ac"},
               {"abc", "abc", "abc"}};
  for (const Case& c : table) {
    std::optional<ByteView> prev;
    if (c.previous) prev = quarn::base::as_bytes(*c.previous);
    EXPECT_EQ(quarn::base::as_string_view(compute_index_key(prev, quarn::base::as_bytes(c.key))), c.expected);
  }
}

TEST(SsTableBuilder, CompactedTableLayoutAndPieces) {
  SsTableFormat format;
  EXPECT_TRUE(format.set_block_size(256).has_value());
  auto builder = format.table_builder();
  std::size_t finished = 0;
  for (int i = 0; i < 100; ++i) {
    RowEntry row = put(fmt::format("key{:04}", i), std::string(20, 'v'), 1000 - i);
    if (i % 10 == 3) row.value = ValueDeletable::tombstone();
    if (i % 10 == 4) row.value = ValueDeletable::merge(Bytes::from_string("m"));
    if (auto closed = *builder.add(row)) finished += *closed;
  }
  EncodedSsTable table = *std::move(builder).build();
  const SsTableInfo& info = table.info;
  const Layout layout = layout_of(table);
  EXPECT_EQ(layout.version, 2);
  EXPECT_EQ(info.sst_type, SstType::Compacted);
  EXPECT_EQ(info.filter_format, FilterFormat::Composite);
  EXPECT_EQ(*info.first_entry, Bytes::from_string("key0000"));
  EXPECT_EQ(*info.last_entry, Bytes::from_string("key0099"));

  // Sections follow each other without gaps; the info ends at the trailer.
  EXPECT_GT(info.filter_len, 0u);
  EXPECT_EQ(info.index_offset, info.filter_offset + info.filter_len);
  EXPECT_EQ(info.stats_offset, info.index_offset + info.index_len);
  EXPECT_EQ(layout.info_offset, info.stats_offset + info.stats_len);
  EXPECT_EQ(*decode_sst_info(piece(layout.object, layout.info_offset, layout.object.size() - 10 - layout.info_offset).view(),
                             *format.sst_codec),
            info);

  // Every block: offsets are the running sum of stored lengths, index keys
  // sort, each piece verifies and decodes.
  const SsTableIndexOwned& index = *table.index;
  ASSERT_GT(index.partitions(), 3u);
  EXPECT_TRUE(index.partition_first_key(0).empty());
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < index.partitions(); ++i) {
    EXPECT_EQ(index.block_offset(i), offset);
    const auto [start, end] = SsTableFormat::block_range(i, i + 1, info, index);
    EXPECT_TRUE(format.decode_block(piece(layout.object, start, end - start)).has_value());
    offset = end;
  }
  EXPECT_EQ(offset, info.filter_offset);
  EXPECT_EQ(finished + table.unconsumed_blocks.back().encoded_bytes.size(), info.filter_offset);

  // Index, filters and stats pieces decode; filters answer for present keys.
  SsTableIndexOwned read_index = *format.decode_index(piece(layout.object, info.index_offset, info.index_len));
  EXPECT_EQ(read_index.partitions(), index.partitions());
  NamedFilters filters = *format.decode_filters(piece(layout.object, info.filter_offset, info.filter_len), info);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "_bf");
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(filters[0].filter->might_match(FilterQuery::key(Bytes::from_string(fmt::format("key{:04}", i)))));
  }
  SstStats stats = *format.decode_stats(piece(layout.object, info.stats_offset, info.stats_len));
  EXPECT_EQ(stats, *table.stats);
  EXPECT_EQ(stats.num_puts, 80u);
  EXPECT_EQ(stats.num_deletes, 10u);
  EXPECT_EQ(stats.num_merges, 10u);
  EXPECT_EQ(stats.raw_key_size, 700u);
  EXPECT_EQ(stats.raw_val_size, 80u * 20 + 10);
  EXPECT_EQ(stats.block_stats.size(), index.partitions());

  // flatc reads the index piece (checksum removed) as an SsTableIndex.
  const Bytes index_payload = *SsTableFormat::validate_checksum(piece(layout.object, info.index_offset, info.index_len));
  const std::string json = squeeze(flatc_json(index_payload.view(), "SsTableIndex"));
  EXPECT_EQ(json.rfind(R"({"block_meta":[{"first_key":[]},{"offset":)", 0), 0u) << json;
}

TEST(SsTableBuilder, FlippedByteInAnyPieceIsDetected) {
  SsTableFormat format;
  EXPECT_TRUE(format.set_block_size(128).has_value());
  auto builder = format.table_builder();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(builder.add(put(fmt::format("k{:03}", i), "value")));
  EncodedSsTable table = *std::move(builder).build();
  const Layout layout = layout_of(table);
  const SsTableInfo& info = table.info;
  struct Piece {
    const char* name;
    std::uint64_t offset, len;
  };
  std::vector<Piece> pieces = {{"filter", info.filter_offset, info.filter_len},
                               {"index", info.index_offset, info.index_len},
                               {"stats", info.stats_offset, info.stats_len}};
  for (std::size_t i = 0; i < table.index->partitions(); ++i) {
    const auto [s, e] = SsTableFormat::block_range(i, i + 1, info, *table.index);
    pieces.push_back({"block", s, e - s});
  }
  for (const Piece& p : pieces) {
    for (std::uint64_t at = 0; at < p.len; ++at) {
      std::vector<std::uint8_t> bytes = piece(layout.object, p.offset, p.len).to_vector();
      bytes[at] ^= 0x40;
      auto stored = SsTableFormat::validate_checksum(Bytes(bytes));
      ASSERT_FALSE(stored.has_value()) << p.name << " byte " << at;
      EXPECT_EQ(stored.error().code(), VorelDBError::Code::ChecksumMismatch);
    }
  }
  // The info too.
  std::vector<std::uint8_t> info_bytes =
      piece(layout.object, layout.info_offset, layout.object.size() - 10 - layout.info_offset).to_vector();
  for (std::size_t at = 0; at < info_bytes.size(); ++at) {
    auto copy = info_bytes;
    copy[at] ^= 0x01;
    EXPECT_FALSE(decode_sst_info(copy, *format.sst_codec).has_value()) << at;
  }
  // A piece of exactly four zero bytes is the empty payload.
  const std::uint8_t zeros[] = {0, 0, 0, 0};
  EXPECT_TRUE(SsTableFormat::validate_checksum(Bytes::copy_from(zeros))->empty());
  EXPECT_FALSE(SsTableFormat::validate_checksum(Bytes::copy_from({zeros, 3})).has_value());
}

TEST(SsTableBuilder, EmptyTableAndFilterThreshold) {
  SsTableFormat format;
  EncodedSsTable empty = *format.table_builder().build();
  EXPECT_EQ(empty.index->partitions(), 0u);
  EXPECT_FALSE(empty.info.first_entry.has_value());
  EXPECT_FALSE(empty.info.last_entry.has_value());
  EXPECT_TRUE(empty.stats->block_stats.empty());
  // min_filter_keys 0 and one policy: a filter built from no rows.
  ASSERT_EQ(empty.filters->size(), 1u);
  EXPECT_EQ((*empty.filters)[0].filter->size(), 0u);

  format.min_filter_keys = 1000;
  for (int rows : {999, 1000}) {
    auto builder = format.table_builder();
    for (int i = 0; i < rows; ++i) {
      RowEntry row = put(fmt::format("k{:05}", i), "");
      if (i % 2) row.value = ValueDeletable::tombstone();
      ASSERT_TRUE(builder.add(row));
    }
    EncodedSsTable table = *std::move(builder).build();
    EXPECT_EQ(table.info.filter_len > 0, rows == 1000) << rows;
    if (rows == 999) {
      EXPECT_EQ(table.info.filter_offset, table.info.index_offset);
    }
  }
}

TEST(SsTableBuilder, BlockFormatSelectsVersion) {
  for (std::optional<std::uint8_t> block_format : {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{0},
                                                   std::optional<std::uint8_t>{1}, std::optional<std::uint8_t>{7}}) {
    SsTableFormat format;
    format.block_format = block_format;
    auto builder = format.table_builder();
    ASSERT_TRUE(builder.add(put("a", "1")));
    ASSERT_TRUE(builder.add(put("b", "2")));
    EncodedSsTable table = *std::move(builder).build();
    const std::uint16_t expected = block_format == std::optional<std::uint8_t>{0} ? 1 : 2;
    EXPECT_EQ(table.format_version, expected);
    EXPECT_EQ(layout_of(table).version, expected);
    // Format 1 keeps one offset per row; format 2 one per restart row.
    EXPECT_EQ(table.unconsumed_blocks.front().block->offsets().size(), expected == 1 ? 2u : 1u);
  }
}

TEST(SsTableBuilder, IndexKeysAtBlockBoundaries) {
  SsTableFormat format;
  EXPECT_TRUE(format.set_block_size(64).has_value());
  format.filter_policies.clear();
  auto builder = format.table_builder();
  ASSERT_TRUE(builder.add(put("apple", std::string(40, 'x'))));
  ASSERT_TRUE(builder.add(put("apricot", std::string(40, 'x'))));
  ASSERT_TRUE(builder.add(put("apricot", std::string(40, 'y'), 0)));
  EncodedSsTable table = *std::move(builder).build();
  ASSERT_EQ(table.index->partitions(), 3u);
  EXPECT_EQ(quarn::base::as_string_view(table.index->partition_first_key(0)), "");
  EXPECT_EQ(quarn::base::as_string_view(table.index->partition_first_key(1)), "apr");
  EXPECT_EQ(quarn::base::as_string_view(table.index->partition_first_key(2)), "apricot");
  EXPECT_TRUE(table.filters->empty());
  EXPECT_EQ(table.info.filter_len, 0u);
  EXPECT_EQ(table.info.filter_offset, table.info.index_offset);
  // The last block's range ends at filter_offset.
  EXPECT_EQ(SsTableFormat::block_range(2, 3, table.info, *table.index).second, table.info.filter_offset);
  EXPECT_EQ(table.encoded_size(), table.remaining_as_bytes().size());

  // The index is a partitioned key space: "", "apr", "apricot".
  auto search = partition_search(*table.index);
  EXPECT_EQ(search.first_partition_including_key(quarn::base::as_bytes("apple")), 0u);
  EXPECT_EQ(search.first_partition_including_key(quarn::base::as_bytes("apricot")), 1u);
  EXPECT_EQ(search.last_partition_including_key(quarn::base::as_bytes("apricot")), 2u);
  EXPECT_EQ(search.partitions_covering_range(KeyBound::included(quarn::base::as_bytes("b")), KeyBound::unbounded()),
            (std::pair<std::size_t, std::size_t>{2, 3}));
}

TEST(SsTableBuilder, FinishBlockOnEmptyBlockWritesNothing) {
  SsTableFormat format;
  auto builder = format.table_builder();
  EXPECT_EQ(*builder.finish_block(), std::nullopt);
  ASSERT_TRUE(builder.add(put("a", "1")));
  EXPECT_TRUE((*builder.finish_block()).has_value());
  EXPECT_EQ(*builder.finish_block(), std::nullopt);
  EXPECT_EQ(builder.unconsumed_blocks().size(), 1u);
}

TEST(WalSsTableBuilder, SequenceNumbersAsKeys) {
  SsTableFormat format;
  format.block_format = 0;  // ignored for WAL tables
  auto builder = format.wal_table_builder();
  for (std::uint64_t seq : {7, 8, 9}) ASSERT_TRUE(builder.add(put("k" + std::to_string(seq), "v", seq)));
  EncodedSsTable table = *std::move(builder).build();
  const std::vector<std::uint8_t> seven = {0, 0, 0, 0, 0, 0, 0, 7};
  EXPECT_EQ(table.info.first_entry->to_vector(), seven);
  ASSERT_EQ(table.index->partitions(), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(table.index->partition_first_key(0).begin(),
                                      table.index->partition_first_key(0).end()),
            seven);
  EXPECT_EQ(table.info.sst_type, SstType::Wal);
  EXPECT_EQ(table.info.filter_format, FilterFormat::Composite);
  EXPECT_FALSE(table.info.last_entry.has_value());
  EXPECT_EQ(table.info.stats_offset, 0u);
  EXPECT_EQ(table.info.stats_len, 0u);
  EXPECT_EQ(table.info.filter_len, 0u);
  EXPECT_EQ(table.info.filter_offset, table.info.index_offset);
  EXPECT_FALSE(table.stats.has_value());
  EXPECT_EQ(table.format_version, 2);
}

// ---- Composite and legacy filter sections -------------------------------------

std::vector<std::uint8_t> composite(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries) {
  std::vector<std::uint8_t> out(2);
  quarn::base::store_be<std::uint16_t>(out.data(), static_cast<std::uint16_t>(entries.size()));
  for (const auto& [name, data] : entries) {
    std::uint8_t len[8];
    quarn::base::store_be<std::uint16_t>(len, static_cast<std::uint16_t>(name.size()));
    out.insert(out.end(), len, len + 2);
    out.insert(out.end(), name.begin(), name.end());
    quarn::base::store_be<std::uint64_t>(len, data.size());
    out.insert(out.end(), len, len + 8);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

TEST(FilterSection, CompositeBlocks) {
  SsTableFormat format;
  const std::vector<std::uint8_t> bloom = {0, 6, 0xff};
  EXPECT_TRUE(format.decode_composite_filter_block(Bytes(std::vector<std::uint8_t>{0, 0}))->empty());

  quarn::base::LogCapture logs;
  std::vector<std::uint8_t> two = composite({{"_bf", bloom}, {"other", bloom}});
  two.push_back(0xAB);  // trailing bytes are ignored
  NamedFilters filters = *format.decode_composite_filter_block(Bytes(two));
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "_bf");
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "voreldb::format::sst", "unknown filter policy 'other' in SST, skipping"));

  const std::vector<std::vector<std::uint8_t>> bad = {
      {0x01},                                       // one byte
      {0x00, 0x01, 0x00},                           // name length cut
      {0x00, 0x01, 0x00, 0x05, 'a'},                // name runs past the end
      {0x00, 0x01, 0x00, 0x01, 0xff, 0, 0, 0, 0, 0, 0, 0, 0},  // name not UTF-8
      {0x00, 0x01, 0x00, 0x01, 'a', 0, 0, 0},        // data length cut
      {0x00, 0x01, 0x00, 0x01, 'a', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},  // data past the end
      {0x00, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},  // second entry missing
  };
  for (const auto& b : bad) {
    auto decoded = format.decode_composite_filter_block(Bytes(b));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().code(), VorelDBError::Code::InvalidFilterBlock);
  }
}

TEST(FilterSection, LegacySections) {
  SsTableFormat format;
  const Bytes bloom(std::vector<std::uint8_t>{0, 6, 0xff, 0xff});
  NamedFilters filters = *format.decode_filter_payload(bloom, FilterFormat::Legacy);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "_bf");
  format.filter_policies = {std::make_shared<BloomFilterPolicy>("other", nullptr, 10, true)};
  EXPECT_TRUE(format.decode_filter_payload(bloom, FilterFormat::Legacy)->empty());
}

// ---- Trailer and info readers ------------------------------------------------

// Row offsets inside a block are 16 bits: a block size above 65,536 could
// only fail later, when the first block is built, so it is refused as a
// setting. The largest accepted size builds blocks that decode.
TEST(SsTableFormat, BlockSizeIsRefusedOutsideItsRange) {
  struct Case {
    std::size_t size;
    bool accepted;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{4096, true}, Case{65'536, true}, Case{65'537, false},
                       Case{std::size_t{1} << 40, false}}) {
    SCOPED_TRACE(c.size);
    SsTableFormat format;
    ASSERT_TRUE(format.set_block_size(512).has_value());
    const auto set = format.set_block_size(c.size);
    EXPECT_EQ(set.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(format.block_size(), c.size);
      continue;
    }
    EXPECT_EQ(format.block_size(), 512u);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().code(), VorelDBError::Code::InvalidConfigurationFormat);
    const Error error(set.error());
    EXPECT_EQ(error.kind(), ErrorKind::invalid());
    EXPECT_EQ(error.to_string(),
              fmt::format("Invalid error: invalid configuration format (block size {} is out of range: it must be "
                          "from 1 to 65536 bytes)",
                          c.size));
  }

  SsTableFormat largest;
  ASSERT_TRUE(largest.set_block_size(65'536).has_value());
  auto builder = largest.table_builder();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(builder.add(put(fmt::format("key{:04}", i), std::string(1000, 'v'))));
  const EncodedSsTable table = *std::move(builder).build();
  ASSERT_EQ(table.index->partitions(), 4u);
  for (const auto& block : table.unconsumed_blocks) {
    EXPECT_LE(block.block->data().size(), 65'536u);
    EXPECT_TRUE(largest.decode_block(block.encoded_bytes).has_value());
  }
}

TEST(SsTableFormat, TrailerReaders) {
  SsTableFormat format;
  auto builder = format.table_builder();
  ASSERT_TRUE(builder.add(put("a", "1")));
  EncodedSsTable table = *std::move(builder).build();
  const Bytes object = whole_object(table);

  MemoryBlob blob(object);
  auto [info, version] = *format.read_info_and_version(blob);
  EXPECT_EQ(info, table.info);
  EXPECT_EQ(version, 2);

  auto with_trailer = [&](std::uint64_t info_offset, std::uint16_t v) {
    std::vector<std::uint8_t> bytes = object.to_vector();
    quarn::base::store_be<std::uint64_t>(bytes.data() + bytes.size() - 10, info_offset);
    quarn::base::store_be<std::uint16_t>(bytes.data() + bytes.size() - 2, v);
    return Bytes(bytes);
  };
  for (std::uint16_t bad : {0, 3}) {
    auto result = format.read_info_and_version(MemoryBlob(with_trailer(0, bad)));
    ASSERT_FALSE(result.has_value());
    const auto* data = result.error().get_if<error_data::InvalidVersion>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->format_name, "SST");
    EXPECT_EQ(data->supported_versions, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(data->actual_version, bad);
  }
  // Info offsets past the trailer, or pointing at garbage, are errors.
  EXPECT_FALSE(format.read_info_and_version(MemoryBlob(with_trailer(object.size(), 2))).has_value());
  EXPECT_FALSE(format.read_info_and_version(MemoryBlob(with_trailer(~std::uint64_t{0}, 2))).has_value());
  EXPECT_FALSE(format.read_info_and_version(MemoryBlob(with_trailer(0, 2))).has_value());

  // Ten bytes is empty; eleven bytes reads the trailer.
  EXPECT_EQ(SsTableFormat::read_length_and_metadata_offset_and_version(MemoryBlob(object.slice_from(object.size() - 10)))
                .error()
                .code(),
            VorelDBError::Code::EmptySSTable);
  auto eleven = SsTableFormat::read_length_and_metadata_offset_and_version(MemoryBlob(object.slice_from(object.size() - 11)));
  ASSERT_TRUE(eleven.has_value());
  EXPECT_EQ(eleven->object_len, 11u);
}

TEST(SsTableFormat, ReadBlocksCutsOneRangeRead) {
  SsTableFormat format;
  EXPECT_TRUE(format.set_block_size(64).has_value());
  auto builder = format.table_builder();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(builder.add(put(fmt::format("k{:02}", i), std::string(30, 'x'))));
  EncodedSsTable table = *std::move(builder).build();
  MemoryBlob blob(whole_object(table));
  const std::size_t n = table.index->partitions();
  auto blocks = *format.read_blocks(table.info, *table.index, 1, n, blob);
  EXPECT_EQ(blocks.size(), n - 1);
  EXPECT_EQ(blob.reads, 1);
  EXPECT_EQ(blocks.front(), *table.unconsumed_blocks[1].block);
  EXPECT_TRUE(format.read_blocks(table.info, *table.index, 2, 2, blob)->empty());
  EXPECT_EQ(blob.reads, 1);
}

class XorTransformer final : public BlockTransformer {
 public:
  std::expected<Bytes, std::monostate> encode(ByteView bytes) const override { return flip(bytes); }
  std::expected<Bytes, std::monostate> decode(ByteView bytes) const override {
    if (fail_decode) return std::unexpected(std::monostate{});
    return flip(bytes);
  }
  bool fail_decode = false;

 private:
  static Bytes flip(ByteView bytes) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    for (auto& b : out) b ^= 0x5A;
    return Bytes(std::move(out));
  }
};

TEST(SsTableFormat, BlockTransformerWrapsEveryPiece) {
  auto transformer = std::make_shared<XorTransformer>();
  SsTableFormat format;
  format.block_transformer = transformer;
  auto builder = format.table_builder();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(builder.add(put(fmt::format("k{}", i), "v")));
  EncodedSsTable table = *std::move(builder).build();
  MemoryBlob blob(whole_object(table));
  auto [info, version] = *format.read_info_and_version(blob);
  (void)version;
  EXPECT_EQ(format.read_blocks(info, *table.index, 0, 1, blob)->front(), *table.unconsumed_blocks[0].block);
  const Bytes object = whole_object(table);
  EXPECT_EQ(format.decode_index(piece(object, info.index_offset, info.index_len))->partitions(), 1u);
  transformer->fail_decode = true;
  EXPECT_EQ(error_of(format.decode_index(piece(object, info.index_offset, info.index_len))).code(),
            VorelDBError::Code::BlockTransformError);
}

}  // namespace
}  // namespace voreldb
