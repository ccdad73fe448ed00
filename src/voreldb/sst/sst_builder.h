// Table builders: turn rows into the bytes of one sorted table.
//
// Each builder cuts rows into data blocks of about the format's block size,
// frames and checksums every block as soon as it is cut (so a writer can
// upload it while rows keep arriving), writes one index entry per block and
// leaves everything after the last block to the footer writer.
//
// `EncodedSsTableBuilder` writes compacted tables from rows in key order,
// with filters and statistics. `EncodedWalSsTableBuilder` writes WAL tables:
// format-2 blocks, sequence numbers as index keys, no filters or statistics.
//
// Thread-safety: thread-compatible; a builder belongs to one task.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "voreldb/format/sst_format.h"

namespace voreldb {

// The shortest prefix of `key` that sorts after `previous` (the whole key when
// the two are equal); empty when there is no previous key.
quarn::base::ByteView compute_index_key(std::optional<quarn::base::ByteView> previous, quarn::base::ByteView key);

class EncodedSsTableBuilder {
 public:
  EncodedSsTableBuilder(std::size_t block_size, std::uint32_t min_filter_keys,
                        std::unique_ptr<SsTableInfoCodec> codec, const std::vector<SharedFilterPolicy>& policies);
  EncodedSsTableBuilder(EncodedSsTableBuilder&&) = default;
  EncodedSsTableBuilder& operator=(EncodedSsTableBuilder&&) = default;

  // Block format 0 writes format-1 blocks (version 1); anything else format 2.
  // Only before the first row.
  EncodedSsTableBuilder with_block_format(std::uint8_t block_format) &&;
  void set_block_transformer(std::shared_ptr<const BlockTransformer> t) { transformer_ = std::move(t); }

  // The stored length of the block this row closed, if it closed one.
  std::expected<std::optional<std::size_t>, VorelDBError> add(const RowEntry& row);
  // Closes the current block if it holds a row; returns its stored length.
  std::expected<std::optional<std::size_t>, VorelDBError> finish_block();
  std::expected<EncodedSsTable, VorelDBError> build() &&;

  // Finished blocks not yet taken, oldest first.
  std::deque<EncodedSsTableBlock>& unconsumed_blocks() { return unconsumed_blocks_; }
  std::optional<EncodedSsTableBlock> next_block();
  std::uint16_t format_version() const { return format_version_; }

 private:
  BlockBuilder new_block_builder() const;

  // The FlatBuffers builder is heap-held so that the builder stays movable.
  std::unique_ptr<flatbuffers::FlatBufferBuilder> index_builder_;
  std::vector<flatbuffers::Offset<fbs::BlockMeta>> block_metas_;
  std::deque<EncodedSsTableBlock> unconsumed_blocks_;
  std::vector<BlockStats> block_stats_;
  std::uint64_t num_puts_ = 0, num_deletes_ = 0, num_merges_ = 0, raw_key_size_ = 0, raw_val_size_ = 0;
  std::vector<std::pair<std::string, std::unique_ptr<FilterBuilder>>> filter_builders_;
  BlockBuilder current_;
  BlockStats current_stats_;
  std::optional<flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>>> pending_index_key_;
  std::unique_ptr<SsTableInfoCodec> codec_;
  std::shared_ptr<const BlockTransformer> transformer_;
  std::size_t block_size_;
  std::uint32_t min_filter_keys_;
  std::optional<quarn::base::Bytes> first_entry_;
  std::optional<quarn::base::Bytes> last_entry_;
  std::optional<quarn::base::Bytes> previous_key_;
  bool has_rows_ = false;
  std::uint64_t current_len_ = 0;
  std::uint16_t format_version_ = kSstFormatVersion2;
  std::uint8_t block_format_ = 2;
};

class EncodedWalSsTableBuilder {
 public:
  EncodedWalSsTableBuilder(std::size_t block_size, std::unique_ptr<SsTableInfoCodec> codec);
  EncodedWalSsTableBuilder(EncodedWalSsTableBuilder&&) = default;
  EncodedWalSsTableBuilder& operator=(EncodedWalSsTableBuilder&&) = default;

  void set_block_transformer(std::shared_ptr<const BlockTransformer> t) { transformer_ = std::move(t); }

  std::expected<std::optional<std::size_t>, VorelDBError> add(const RowEntry& row);
  std::expected<std::optional<std::size_t>, VorelDBError> finish_block();
  std::expected<EncodedSsTable, VorelDBError> build() &&;

  std::deque<EncodedSsTableBlock>& unconsumed_blocks() { return unconsumed_blocks_; }
  std::optional<EncodedSsTableBlock> next_block();

 private:
  std::unique_ptr<flatbuffers::FlatBufferBuilder> index_builder_;
  std::vector<flatbuffers::Offset<fbs::BlockMeta>> block_metas_;
  std::deque<EncodedSsTableBlock> unconsumed_blocks_;
  BlockBuilder current_;
  std::optional<flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>>> pending_index_key_;
  std::unique_ptr<SsTableInfoCodec> codec_;
  std::shared_ptr<const BlockTransformer> transformer_;
  std::size_t block_size_;
  std::optional<quarn::base::Bytes> first_entry_;
  std::uint64_t current_len_ = 0;
};

// Frames a full block: build, encode, stored piece.
std::expected<EncodedSsTableBlock, VorelDBError> build_encoded_block(BlockBuilder builder, std::uint64_t offset,
                                                                     const BlockTransformer* transformer);

}  // namespace voreldb
