// Reading a document store: its footer, skip index and blocks.
//
// `open` reads only the footer and the skip index. Layer 0's checkpoints are
// checked there, before any block is sliced: they must decode, run contiguous
// from doc 0 and byte 0, and end exactly at the end of the block area.
// Blocks are decompressed through a small least-recently-used cache and
// handed out as shared buffers; `iter_raw` yields the serialized bytes of
// every alive document in doc id order as sub-views of its block.
//
// Thread-safety: a reader may be shared between threads; only the block
// cache changes, under its own mutex (never held while reading or
// decompressing). A `RawDocIterator` is used by one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "orvane/common/file_slice.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/error.h"
#include "orvane/fastfield/alive_bitset.h"
#include "orvane/store/checkpoint.h"
#include "orvane/store/compressors.h"
#include "orvane/store/skip_index.h"

namespace orvane {

inline constexpr std::string_view kWrongBlock = "Attempted to read doc from wrong block";
inline constexpr std::string_view kErrorReadingBlock = "error when reading block in doc store";

class BlockCache {
 public:
  // Capacity 0 keeps no block at all.
  explicit BlockCache(std::size_t capacity) : capacity_(capacity) {}

  std::optional<OwnedBytes> get_from_cache(std::uint64_t key);
  void put_into_cache(std::uint64_t key, OwnedBytes block);

  std::size_t cache_hits() const { return hits_.load(std::memory_order_relaxed); }
  std::size_t cache_misses() const { return misses_.load(std::memory_order_relaxed); }
  std::size_t len() const;

 private:
  using Entry = std::pair<std::uint64_t, OwnedBytes>;

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  // Most recently used first; guarded by mutex_.
  std::list<Entry> order_;
  std::unordered_map<std::uint64_t, std::list<Entry>::iterator> index_;
  std::atomic<std::size_t> hits_{0};
  std::atomic<std::size_t> misses_{0};
};

// The byte range of document `position` inside a decompressed block. A block
// too short for its count or offsets table, or offsets that decrease or pass
// the table, is DataCorruption; a position not below the document count is
// InternalError "Attempted to read doc from wrong block".
std::expected<ByteRange, OrvaneError> block_read_index(ByteView block, std::uint32_t position);

class RawDocIterator;

class StoreReader {
 public:
  static IoResult<StoreReader> open(const FileSlice& file, std::size_t cache_capacity);

  // The decompressed block of a checkpoint of this store.
  IoResult<OwnedBytes> read_block(const Checkpoint& checkpoint) const;
  // The serialized bytes of every alive document (all without `alive`), in
  // doc id order; errors are items. The iterator borrows the reader and the
  // alive set, which must outlive it.
  RawDocIterator iter_raw(const AliveBitSet* alive) const;

  Decompressor decompressor() const { return decompressor_; }
  std::uint32_t doc_store_version() const { return doc_store_version_; }
  // Layer 0's checkpoints, checked at open.
  const std::vector<Checkpoint>& checkpoints() const { return *checkpoints_; }
  const SkipIndex& skip_index() const { return *skip_index_; }
  // The number of documents: the end of the last checkpoint's doc range.
  std::uint32_t num_docs() const { return checkpoints_->empty() ? 0 : checkpoints_->back().doc_end; }
  // The whole block area, compressed blocks back to back.
  IoResult<OwnedBytes> block_area_bytes() const { return data_.read_bytes(); }
  std::uint64_t space_usage_block_area() const { return data_.num_bytes(); }
  std::uint64_t space_usage_skip_index() const { return skip_index_bytes_; }
  const BlockCache& block_cache() const { return *cache_; }

 private:
  StoreReader() = default;

  Decompressor decompressor_ = Decompressor::None;
  std::uint32_t doc_store_version_ = 0;
  FileSlice data_ = FileSlice::empty();
  std::shared_ptr<BlockCache> cache_;
  std::shared_ptr<const SkipIndex> skip_index_;
  std::shared_ptr<const std::vector<Checkpoint>> checkpoints_;
  std::uint64_t skip_index_bytes_ = 0;
};

class RawDocIterator {
 public:
  // The next alive document, none at the end.
  std::optional<std::expected<OwnedBytes, OrvaneError>> next();

 private:
  friend class StoreReader;
  RawDocIterator(const StoreReader& reader, const AliveBitSet* alive);
  void load_block();

  const StoreReader* reader_;
  const AliveBitSet* alive_;
  std::uint32_t num_docs_;
  std::uint32_t doc_ = 0;
  std::size_t checkpoint_ = 0;
  std::uint32_t position_ = 0;
  IoResult<OwnedBytes> block_ = OwnedBytes::empty();
};

}  // namespace orvane
