// The sorted-table object layout and the format parameters shared by every
// table writer and reader.
//
// Object layout (integers big-endian, no gaps):
//   data blocks           [0, filter_offset)          one stored piece each
//   filter section        [filter_offset, +filter_len) absent when filter_len is 0
//   index section         [index_offset, +index_len)  FlatBuffers SsTableIndex
//   statistics section    [stats_offset, +stats_len)  absent in WAL tables
//   info                  codec bytes | CRC-32 u32
//   trailer               info offset u64 | format version u16
// A stored piece is S | CRC-32(S) u32, where S is the payload passed through
// the optional block transformer. Every length in the info includes the CRC.
//
// Composite filter section payload:
//   N u16 | N × (name_len u16 | name (UTF-8) | data_len u64 | filter data)
//
// Format version 1: format-1 blocks with V0 rows; 2: format-2 blocks with V2
// rows. Readers accept exactly 1 and 2.
//
// Thread-safety: an `SsTableFormat` is immutable after construction and safe
// for concurrent access; its policies, codec and transformer are shared.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "base/bytes.h"
#include "voreldb/error.h"
#include "voreldb/filter/filter.h"
#include "voreldb/format/blob.h"
#include "voreldb/format/block.h"
#include "voreldb/format/sst_index.h"
#include "voreldb/format/sst_info.h"
#include "voreldb/sst/sst_stats.h"

namespace voreldb {

class EncodedSsTableBuilder;
class EncodedWalSsTableBuilder;

inline constexpr std::size_t kSstTrailerLen = 10;
inline constexpr std::uint16_t kSstFormatVersion1 = 1;
inline constexpr std::uint16_t kSstFormatVersion2 = 2;

// A transform of every stored piece, supplied by an embedding application.
// `decode` inverts `encode`. Safe to call from any thread.
class BlockTransformer {
 public:
  virtual ~BlockTransformer() = default;
  // Errors carry no detail: the table format reports BlockTransformError.
  virtual std::expected<quarn::base::Bytes, std::monostate> encode(quarn::base::ByteView bytes) const = 0;
  virtual std::expected<quarn::base::Bytes, std::monostate> decode(quarn::base::ByteView bytes) const = 0;
};

// A finished data block.
struct EncodedSsTableBlock {
  std::shared_ptr<const Block> block;
  quarn::base::Bytes encoded_bytes;  // the stored piece, CRC included
  std::uint64_t offset = 0;
};

// A built table ready for upload.
struct EncodedSsTable {
  SsTableInfo info;
  SharedSsTableIndex index;
  SharedNamedFilters filters;
  std::optional<SstStats> stats;
  std::deque<EncodedSsTableBlock> unconsumed_blocks;
  quarn::base::Bytes footer;  // bytes from filter_offset to the end
  std::uint16_t format_version = kSstFormatVersion2;

  // The unconsumed blocks followed by the footer, in one buffer.
  quarn::base::Bytes remaining_as_bytes() const;
  // The size of the whole object: every data block, taken or not, and the footer.
  std::uint64_t encoded_size() const { return info.filter_offset + footer.size(); }
};

class SsTableFormat {
 public:
  // One "_bf" bloom policy, the FlatBuffers codec, 4,096-byte blocks.
  SsTableFormat();
  SsTableFormat(const SsTableFormat& other);
  SsTableFormat& operator=(const SsTableFormat& other);
  SsTableFormat(SsTableFormat&&) noexcept = default;
  SsTableFormat& operator=(SsTableFormat&&) noexcept = default;

  // The largest block size: row offsets inside a block are 16 bits.
  static constexpr std::size_t kMaxBlockSize = 65'536;

  std::vector<SharedFilterPolicy> filter_policies;
  std::unique_ptr<SsTableInfoCodec> sst_codec;
  std::shared_ptr<const BlockTransformer> block_transformer;
  std::uint32_t min_filter_keys = 0;
  std::optional<std::uint8_t> block_format;

  // Target size of a data block in bytes, 4,096 unless set.
  std::size_t block_size() const { return block_size_; }
  // Sets the block size; a size of 0 or above kMaxBlockSize is refused with
  // InvalidConfigurationFormat and leaves the format unchanged.
  std::expected<void, VorelDBError> set_block_size(std::size_t block_size);

  EncodedSsTableBuilder table_builder() const;
  EncodedWalSsTableBuilder wal_table_builder() const;

  // [start offset, end offset) of blocks [start, end); start < n, end <= n.
  static std::pair<std::uint64_t, std::uint64_t> block_range(std::size_t start, std::size_t end,
                                                             const SsTableInfo& info,
                                                             const SsTableIndexOwned& index);

  // The stored bytes of a piece (a view, no copy), or ChecksumMismatch
  // without a path. A piece shorter than its checksum is a mismatch too.
  static std::expected<quarn::base::Bytes, VorelDBError> validate_checksum(const quarn::base::Bytes& piece);
  // Checksum, inverse transform, then the piece's decoder.
  std::expected<Block, VorelDBError> decode_block(const quarn::base::Bytes& piece) const;
  std::expected<SsTableIndexOwned, VorelDBError> decode_index(const quarn::base::Bytes& piece) const;
  std::expected<NamedFilters, VorelDBError> decode_filters(const quarn::base::Bytes& piece,
                                                           const SsTableInfo& info) const;
  std::expected<SstStats, VorelDBError> decode_stats(const quarn::base::Bytes& piece) const;
  // The filters of a composite filter payload whose policy is configured;
  // entries of other policies are skipped with a warning.
  std::expected<NamedFilters, VorelDBError> decode_composite_filter_block(const quarn::base::Bytes& payload) const;
  // The payload of a filter section by its filter format.
  std::expected<NamedFilters, VorelDBError> decode_filter_payload(const quarn::base::Bytes& payload,
                                                                  FilterFormat format) const;

  struct TrailerInfo {
    std::uint64_t object_len = 0;
    std::uint64_t info_offset = 0;
    std::uint16_t version = 0;
  };
  static std::expected<TrailerInfo, VorelDBError> read_length_and_metadata_offset_and_version(
      const ReadOnlyBlob& blob);
  std::expected<std::pair<SsTableInfo, std::uint16_t>, VorelDBError> read_info_and_version(
      const ReadOnlyBlob& blob) const;

  // Blocks [start, end) read with one range read; start <= end <= n.
  std::expected<std::deque<Block>, VorelDBError> read_blocks(const SsTableInfo& info, const SsTableIndexOwned& index,
                                                             std::size_t start, std::size_t end,
                                                             const ReadOnlyBlob& blob) const;

 private:
  // Checksum and inverse transform.
  std::expected<quarn::base::Bytes, VorelDBError> unwrap_piece(const quarn::base::Bytes& piece) const;

  std::size_t block_size_ = 4096;
};

// Appends the stored piece of `payload` to `out`; returns its length.
std::expected<std::size_t, VorelDBError> compress_and_transform(std::vector<std::uint8_t>& out,
                                                                quarn::base::ByteView payload,
                                                                const BlockTransformer* transformer);

// Writes everything after the data blocks: filters, index, statistics, info
// and trailer.
class EncodedSsTableFooterBuilder {
 public:
  EncodedSsTableFooterBuilder(std::uint64_t data_len, std::optional<quarn::base::Bytes> first_entry,
                              std::optional<quarn::base::Bytes> last_entry, const SsTableInfoCodec& codec,
                              flatbuffers::FlatBufferBuilder& index_builder,
                              std::vector<flatbuffers::Offset<fbs::BlockMeta>> block_metas,
                              std::uint16_t format_version, SstType sst_type);

  void set_filters(SharedNamedFilters filters) { filters_ = std::move(filters); }
  void set_stats(SstStats stats) { stats_ = std::move(stats); }
  void set_transformer(std::shared_ptr<const BlockTransformer> t) { transformer_ = std::move(t); }

  struct Footer {
    SsTableInfo info;
    SharedSsTableIndex index;
    SharedNamedFilters filters;
    std::optional<SstStats> stats;
    quarn::base::Bytes footer;
  };
  std::expected<Footer, VorelDBError> build() &&;

 private:
  std::uint64_t data_len_;
  std::optional<quarn::base::Bytes> first_entry_;
  std::optional<quarn::base::Bytes> last_entry_;
  const SsTableInfoCodec& codec_;
  flatbuffers::FlatBufferBuilder& index_builder_;
  std::vector<flatbuffers::Offset<fbs::BlockMeta>> block_metas_;
  std::uint16_t format_version_;
  SstType sst_type_;
  SharedNamedFilters filters_;
  std::optional<SstStats> stats_;
  std::shared_ptr<const BlockTransformer> transformer_;
};

}  // namespace voreldb
