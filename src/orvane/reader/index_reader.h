// Hands out searchers over the latest state of a text index that it has
// loaded, and replaces its current searcher on `reload`, or, in OnCommit
// mode, whenever the directory reports a new commit. Searchers already
// handed out stay valid. Each searcher belongs to a numbered generation,
// listed in the reader's inventory while any holder keeps the searcher.
//
//   IndexReader reader = QUARN_TRY(index.reader_builder().reload_mode(ReloadMode::Manual).try_into());
//   QUARN_TRY(reader.reload());
//   Searcher searcher = reader.searcher();
//
// Thread-safety: `searcher()` waits at most for another pointer copy and
// may race `reload`; reloads may run concurrently and the last swap wins.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "orvane/core/searcher.h"
#include "orvane/directory/watch.h"
#include "orvane/error.h"
#include "orvane/index/index.h"
#include "orvane/reader/warming.h"

namespace orvane {

enum class ReloadMode : std::uint8_t { Manual, OnCommit };

inline constexpr std::size_t kDocStoreCacheNumBlocks = 100;

class IndexReader;

class IndexReaderBuilder {
 public:
  explicit IndexReaderBuilder(Index index) : index_(std::move(index)) {}

  IndexReaderBuilder& reload_mode(ReloadMode mode) {
    reload_mode_ = mode;
    return *this;
  }
  IndexReaderBuilder& warmers(std::vector<std::weak_ptr<Warmer>> warmers) {
    warmers_ = std::move(warmers);
    return *this;
  }
  IndexReaderBuilder& num_warming_threads(std::size_t threads) {
    num_warming_threads_ = threads;
    return *this;
  }
  IndexReaderBuilder& doc_store_cache_num_blocks(std::size_t blocks) {
    doc_store_cache_num_blocks_ = blocks;
    return *this;
  }

  // Opens the first searcher (generation 0) and, in OnCommit mode,
  // subscribes to the directory's commits.
  Result<IndexReader> try_into() const;

 private:
  Index index_;
  ReloadMode reload_mode_ = ReloadMode::OnCommit;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  std::size_t num_warming_threads_ = 1;
  std::size_t doc_store_cache_num_blocks_ = kDocStoreCacheNumBlocks;
};

class InnerIndexReader {
 public:
  // A searcher over the index's searchable segments, opened under the meta
  // lock, in the next generation, warmed.
  static Result<Searcher> create_searcher(const Index& index, std::size_t doc_store_cache_num_blocks,
                                          const WarmingState& warming_state,
                                          const std::shared_ptr<std::atomic<std::uint64_t>>& generation_counter,
                                          const GenerationInventory& inventory);

  InnerIndexReader(std::size_t doc_store_cache_num_blocks, Index index, WarmingState warming_state,
                   Searcher searcher, std::shared_ptr<std::atomic<std::uint64_t>> generation_counter,
                   GenerationInventory inventory);

  Result<void> reload();
  Searcher searcher() const;
  const GenerationInventory& inventory() const { return inventory_; }
  const WarmingState& warming_state() const { return warming_state_; }

 private:
  std::size_t doc_store_cache_num_blocks_;
  Index index_;
  WarmingState warming_state_;
  // A plain mutex held only to copy or swap the pointer: libstdc++ 12's
  // atomic shared pointer releases its lock after a load with relaxed order,
  // which leaves the load formally racing the next store.
  mutable std::mutex current_mutex_;
  std::shared_ptr<const SearcherInner> current_;  // guarded by current_mutex_
  std::shared_ptr<std::atomic<std::uint64_t>> generation_counter_;
  GenerationInventory inventory_;
};

class IndexReader {
 public:
  // Loads the latest committed state and makes it current; on failure the
  // current searcher stays.
  Result<void> reload() const { return inner_->reload(); }
  // The current searcher: a new handle on it.
  Searcher searcher() const { return inner_->searcher(); }
  // The generations some searcher still holds.
  std::vector<std::shared_ptr<SearcherGeneration>> live_generations() const { return inner_->inventory().list(); }
  const WarmingState& warming_state() const { return inner_->warming_state(); }

 private:
  friend class IndexReaderBuilder;
  IndexReader(std::shared_ptr<InnerIndexReader> inner, std::optional<WatchHandle> watch_handle)
      : inner_(std::move(inner)), watch_handle_(std::move(watch_handle)) {}

  std::shared_ptr<InnerIndexReader> inner_;
  std::optional<WatchHandle> watch_handle_;
};

}  // namespace orvane
