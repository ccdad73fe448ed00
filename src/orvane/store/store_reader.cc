#include "orvane/store/store_reader.h"

#include <fmt/format.h>

#include "base/endian.h"
#include "base/try.h"
#include "orvane/store/footer.h"

namespace orvane {

namespace {

OrvaneError corruption(std::string text) { return OrvaneError(DataCorruption::comment_only(std::move(text))); }

// Layer 0 must cover the block area exactly, from doc 0 and byte 0.
IoResult<void> check_checkpoints(const std::vector<Checkpoint>& checkpoints, std::uint64_t block_area_len) {
  Checkpoint previous;
  for (const Checkpoint& checkpoint : checkpoints) {
    if (!checkpoint.follows(previous)) {
      return invalid_data(fmt::format("doc store checkpoint {} does not follow {}", checkpoint.debug(), previous.debug()));
    }
    previous = checkpoint;
  }
  if (previous.byte_end != block_area_len) {
    return invalid_data(fmt::format("doc store checkpoints end at byte {}, the block area at byte {}",
                                    previous.byte_end, block_area_len));
  }
  return {};
}

}  // namespace

std::optional<OwnedBytes> BlockCache::get_from_cache(std::uint64_t key) {
  if (capacity_ == 0) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  order_.splice(order_.begin(), order_, found->second);
  hits_.fetch_add(1, std::memory_order_relaxed);
  return found->second->second;
}

void BlockCache::put_into_cache(std::uint64_t key, OwnedBytes block) {
  if (capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(key); found != index_.end()) {
    found->second->second = std::move(block);
    order_.splice(order_.begin(), order_, found->second);
    return;
  }
  if (order_.size() == capacity_) {
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(key, std::move(block));
  index_.emplace(key, order_.begin());
}

std::size_t BlockCache::len() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::expected<ByteRange, OrvaneError> block_read_index(ByteView block, std::uint32_t position) {
  if (block.size() < 4) return std::unexpected(corruption("doc store block shorter than its document count"));
  const std::uint64_t count = quarn::base::load_le<std::uint32_t>(block.data() + block.size() - 4);
  // 64 bits: 4 * (count + 1) cannot wrap.
  const std::uint64_t table_len = 4 * (count + 1);
  if (table_len > block.size()) return std::unexpected(corruption("doc store block shorter than its offsets table"));
  if (position >= count) return std::unexpected(OrvaneError::internal_error(std::string(kWrongBlock)));
  const std::uint64_t table_start = block.size() - table_len;
  const std::uint8_t* entry = block.data() + table_start + 4 * static_cast<std::uint64_t>(position);
  const std::uint64_t start = quarn::base::load_le<std::uint32_t>(entry);
  const std::uint64_t end = position + 1 < count ? quarn::base::load_le<std::uint32_t>(entry + 4) : table_start;
  if (start > end || end > table_start) {
    return std::unexpected(corruption(fmt::format("doc store offsets {}..{} out of order or past the table", start, end)));
  }
  return ByteRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

IoResult<StoreReader> StoreReader::open(const FileSlice& file, std::size_t cache_capacity) {
  auto [footer, body] = QUARN_TRY(DocStoreFooter::extract_footer(file));
  if (footer.offset > body.num_bytes()) {
    return invalid_data(fmt::format("doc store skip index offset {} is past the content ({} bytes)", footer.offset,
                                    body.num_bytes()));
  }
  auto [data, skip_slice] = body.split(static_cast<std::size_t>(footer.offset));
  const OwnedBytes skip_bytes = QUARN_TRY(skip_slice.read_bytes());
  SkipIndex skip_index = QUARN_TRY(SkipIndex::open(skip_bytes));
  std::vector<Checkpoint> checkpoints = QUARN_TRY(skip_index.all_checkpoints());
  QUARN_TRY(check_checkpoints(checkpoints, data.num_bytes()));
  StoreReader reader;
  reader.decompressor_ = footer.decompressor;
  reader.doc_store_version_ = footer.doc_store_version;
  reader.data_ = std::move(data);
  reader.cache_ = std::make_shared<BlockCache>(cache_capacity);
  reader.skip_index_ = std::make_shared<const SkipIndex>(std::move(skip_index));
  reader.checkpoints_ = std::make_shared<const std::vector<Checkpoint>>(std::move(checkpoints));
  reader.skip_index_bytes_ = skip_bytes.len();
  return reader;
}

IoResult<OwnedBytes> StoreReader::read_block(const Checkpoint& checkpoint) const {
  if (auto cached = cache_->get_from_cache(checkpoint.byte_start)) return std::move(*cached);
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > data_.num_bytes()) {
    return invalid_data(fmt::format("doc store block {}..{} is outside the block area ({} bytes)",
                                    checkpoint.byte_start, checkpoint.byte_end, data_.num_bytes()));
  }
  const OwnedBytes stored = QUARN_TRY(data_.read_bytes_slice(
      {static_cast<std::size_t>(checkpoint.byte_start), static_cast<std::size_t>(checkpoint.byte_end)}));
  std::vector<std::uint8_t> block = QUARN_TRY(decompress_block(decompressor_, stored.as_slice()));
  OwnedBytes shared(std::move(block));
  cache_->put_into_cache(checkpoint.byte_start, shared);
  return shared;
}

RawDocIterator StoreReader::iter_raw(const AliveBitSet* alive) const { return RawDocIterator(*this, alive); }

RawDocIterator::RawDocIterator(const StoreReader& reader, const AliveBitSet* alive)
    : reader_(&reader), alive_(alive), num_docs_(reader.num_docs()) {
  if (!reader.checkpoints().empty()) load_block();
}

void RawDocIterator::load_block() { block_ = reader_->read_block(reader_->checkpoints()[checkpoint_]); }

std::optional<std::expected<OwnedBytes, OrvaneError>> RawDocIterator::next() {
  const auto& checkpoints = reader_->checkpoints();
  for (; doc_ < num_docs_; ++doc_) {
    if (doc_ >= checkpoints[checkpoint_].doc_end) {
      // Checked at open: the last checkpoint ends at num_docs_.
      while (doc_ >= checkpoints[checkpoint_].doc_end) ++checkpoint_;
      position_ = 0;
      load_block();
    }
    const std::uint32_t position = position_++;
    if (alive_ != nullptr && !alive_->is_alive(doc_)) continue;
    ++doc_;
    if (!block_) return std::unexpected(OrvaneError(IoError(block_.error().kind(), std::string(kErrorReadingBlock))));
    auto range = block_read_index(block_->as_slice(), position);
    if (!range) return std::unexpected(std::move(range).error());
    return block_->slice(*range);
  }
  return std::nullopt;
}

}  // namespace orvane
