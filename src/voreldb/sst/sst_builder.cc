#include "voreldb/sst/sst_builder.h"

#include "base/endian.h"
#include "base/program_fault.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::Bytes;

ByteView compute_index_key(std::optional<ByteView> previous, ByteView key) {
  if (!previous) return {};
  const std::size_t n = std::min(previous->size(), key.size());
  for (std::size_t i = 0; i < n; ++i) {
    if ((*previous)[i] != key[i]) return key.first(i + 1);
  }
  if (key.size() > previous->size()) return key.first(previous->size() + 1);
  return key;
}

std::expected<EncodedSsTableBlock, VorelDBError> build_encoded_block(BlockBuilder builder, std::uint64_t offset,
                                                                     const BlockTransformer* transformer) {
  Block block = QUARN_TRY(std::move(builder).build());
  const Bytes encoded = block.encode();
  std::vector<std::uint8_t> piece;
  piece.reserve(encoded.size() + 4);
  QUARN_TRY(compress_and_transform(piece, encoded.view(), transformer));
  return EncodedSsTableBlock{std::make_shared<const Block>(std::move(block)), Bytes(std::move(piece)), offset};
}

// ---- SsTableFormat builders -------------------------------------------------

EncodedSsTableBuilder SsTableFormat::table_builder() const {
  EncodedSsTableBuilder builder(block_size_, min_filter_keys, sst_codec->clone_box(), filter_policies);
  if (block_format) builder = std::move(builder).with_block_format(*block_format);
  if (block_transformer) builder.set_block_transformer(block_transformer);
  return builder;
}

EncodedWalSsTableBuilder SsTableFormat::wal_table_builder() const {
  EncodedWalSsTableBuilder builder(block_size_, sst_codec->clone_box());
  if (block_transformer) builder.set_block_transformer(block_transformer);
  return builder;
}

// ---- Compacted tables -------------------------------------------------------

EncodedSsTableBuilder::EncodedSsTableBuilder(std::size_t block_size, std::uint32_t min_filter_keys,
                                             std::unique_ptr<SsTableInfoCodec> codec,
                                             const std::vector<SharedFilterPolicy>& policies)
    : index_builder_(std::make_unique<flatbuffers::FlatBufferBuilder>()),
      current_(BlockBuilderV2(block_size, BlockBuilderV2::kDefaultRestartInterval)),
      codec_(std::move(codec)),
      block_size_(block_size),
      min_filter_keys_(min_filter_keys) {
  for (const auto& policy : policies) filter_builders_.emplace_back(policy->name(), policy->builder());
}

EncodedSsTableBuilder EncodedSsTableBuilder::with_block_format(std::uint8_t block_format) && {
  quarn::base::check_invariant(!has_rows_, "cannot change block format after data has been added");
  block_format_ = block_format;
  format_version_ = block_format == 0 ? kSstFormatVersion1 : kSstFormatVersion2;
  current_ = new_block_builder();
  return std::move(*this);
}

BlockBuilder EncodedSsTableBuilder::new_block_builder() const {
  if (block_format_ == 0) return BlockBuilder(BlockBuilderV1(block_size_));
  return BlockBuilder(BlockBuilderV2(block_size_, BlockBuilderV2::kDefaultRestartInterval));
}

std::expected<std::optional<std::size_t>, VorelDBError> EncodedSsTableBuilder::add(const RowEntry& row) {
  raw_key_size_ += row.key.size();
  raw_val_size_ += row.value.is_tombstone() ? 0 : row.value.len();
  std::optional<Bytes> previous = std::exchange(previous_key_, std::nullopt);
  const ByteView index_key =
      compute_index_key(previous ? std::optional<ByteView>(previous->view()) : std::nullopt, row.key.view());
  const bool first_row = !first_entry_.has_value();
  std::optional<std::size_t> finished;
  if (!current_.would_fit(row)) {
    finished = QUARN_TRY(finish_block());
    pending_index_key_ = index_builder_->CreateVector(index_key.data(), index_key.size());
  } else if (first_row) {
    pending_index_key_ = index_builder_->CreateVector(index_key.data(), index_key.size());
  }
  for (auto& [name, builder] : filter_builders_) builder->add_entry(row);
  if (first_row) first_entry_ = Bytes::copy_from(row.key.view());
  last_entry_ = Bytes::copy_from(row.key.view());
  previous_key_ = last_entry_;
  switch (row.value.kind()) {
    case ValueDeletable::Kind::Value: ++current_stats_.num_puts; break;
    case ValueDeletable::Kind::Tombstone: ++current_stats_.num_deletes; break;
    case ValueDeletable::Kind::Merge: ++current_stats_.num_merges; break;
  }
  has_rows_ = true;
  QUARN_TRY(current_.add(row));
  return finished;
}

std::expected<std::optional<std::size_t>, VorelDBError> EncodedSsTableBuilder::finish_block() {
  if (current_.is_empty()) return std::nullopt;
  BlockBuilder full = std::exchange(current_, new_block_builder());
  const BlockStats stats = std::exchange(current_stats_, BlockStats{});
  EncodedSsTableBlock block = QUARN_TRY(build_encoded_block(std::move(full), current_len_, transformer_.get()));
  quarn::base::check_invariant(pending_index_key_.has_value(), "block finished without an index key");
  block_metas_.push_back(create_block_meta(*index_builder_, current_len_, *pending_index_key_));
  num_puts_ += stats.num_puts;
  num_deletes_ += stats.num_deletes;
  num_merges_ += stats.num_merges;
  block_stats_.push_back(stats);
  const std::size_t len = block.encoded_bytes.size();
  current_len_ += len;
  unconsumed_blocks_.push_back(std::move(block));
  pending_index_key_.reset();
  return len;
}

std::optional<EncodedSsTableBlock> EncodedSsTableBuilder::next_block() {
  if (unconsumed_blocks_.empty()) return std::nullopt;
  EncodedSsTableBlock block = std::move(unconsumed_blocks_.front());
  unconsumed_blocks_.pop_front();
  return block;
}

std::expected<EncodedSsTable, VorelDBError> EncodedSsTableBuilder::build() && {
  QUARN_TRY(finish_block());
  EncodedSsTableFooterBuilder footer(current_len_, first_entry_, last_entry_, *codec_, *index_builder_,
                                     std::move(block_metas_), format_version_, SstType::Compacted);
  if (transformer_) footer.set_transformer(transformer_);
  if (num_puts_ + num_deletes_ + num_merges_ >= min_filter_keys_ && !filter_builders_.empty()) {
    auto filters = std::make_shared<NamedFilters>();
    for (auto& [name, builder] : filter_builders_) filters->push_back({name, std::move(*builder).build()});
    footer.set_filters(std::move(filters));
  }
  footer.set_stats(SstStats{num_puts_, num_deletes_, num_merges_, raw_key_size_, raw_val_size_, std::move(block_stats_)});
  auto built = QUARN_TRY(std::move(footer).build());
  return EncodedSsTable{std::move(built.info),  std::move(built.index),        std::move(built.filters),
                        std::move(built.stats), std::move(unconsumed_blocks_), std::move(built.footer),
                        format_version_};
}

// ---- WAL tables -------------------------------------------------------------

EncodedWalSsTableBuilder::EncodedWalSsTableBuilder(std::size_t block_size, std::unique_ptr<SsTableInfoCodec> codec)
    : index_builder_(std::make_unique<flatbuffers::FlatBufferBuilder>()),
      current_(BlockBuilderV2(block_size, BlockBuilderV2::kDefaultRestartInterval)),
      codec_(std::move(codec)),
      block_size_(block_size) {}

std::expected<std::optional<std::size_t>, VorelDBError> EncodedWalSsTableBuilder::add(const RowEntry& row) {
  std::uint8_t seq[8];
  quarn::base::store_be<std::uint64_t>(seq, row.seq);
  const bool first_row = !first_entry_.has_value();
  if (first_row) first_entry_ = Bytes::copy_from(ByteView(seq, 8));
  std::optional<std::size_t> finished;
  if (!current_.would_fit(row)) {
    finished = QUARN_TRY(finish_block());
    pending_index_key_ = index_builder_->CreateVector(seq, 8);
  } else if (first_row) {
    pending_index_key_ = index_builder_->CreateVector(seq, 8);
  }
  QUARN_TRY(current_.add(row));
  return finished;
}

std::expected<std::optional<std::size_t>, VorelDBError> EncodedWalSsTableBuilder::finish_block() {
  if (current_.is_empty()) return std::nullopt;
  BlockBuilder full =
      std::exchange(current_, BlockBuilder(BlockBuilderV2(block_size_, BlockBuilderV2::kDefaultRestartInterval)));
  EncodedSsTableBlock block = QUARN_TRY(build_encoded_block(std::move(full), current_len_, transformer_.get()));
  quarn::base::check_invariant(pending_index_key_.has_value(), "block finished without an index key");
  block_metas_.push_back(create_block_meta(*index_builder_, current_len_, *pending_index_key_));
  const std::size_t len = block.encoded_bytes.size();
  current_len_ += len;
  unconsumed_blocks_.push_back(std::move(block));
  pending_index_key_.reset();
  return len;
}

std::optional<EncodedSsTableBlock> EncodedWalSsTableBuilder::next_block() {
  if (unconsumed_blocks_.empty()) return std::nullopt;
  EncodedSsTableBlock block = std::move(unconsumed_blocks_.front());
  unconsumed_blocks_.pop_front();
  return block;
}

std::expected<EncodedSsTable, VorelDBError> EncodedWalSsTableBuilder::build() && {
  QUARN_TRY(finish_block());
  EncodedSsTableFooterBuilder footer(current_len_, first_entry_, std::nullopt, *codec_, *index_builder_,
                                     std::move(block_metas_), kSstFormatVersion2, SstType::Wal);
  if (transformer_) footer.set_transformer(transformer_);
  auto built = QUARN_TRY(std::move(footer).build());
  return EncodedSsTable{std::move(built.info),  std::move(built.index),        std::move(built.filters),
                        std::move(built.stats), std::move(unconsumed_blocks_), std::move(built.footer),
                        kSstFormatVersion2};
}

}  // namespace voreldb
