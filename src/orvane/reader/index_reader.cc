#include "orvane/reader/index_reader.h"

#include <spdlog/spdlog.h>

#include "base/try.h"
#include "orvane/directory/directory.h"
#include "orvane/index/segment_reader.h"

namespace orvane {

namespace {

constexpr std::string_view kLogTarget = "orvane::reader";

}  // namespace

IndexReaderBuilder Index::reader_builder() const { return IndexReaderBuilder(*this); }

Result<Searcher> InnerIndexReader::create_searcher(const Index& index, std::size_t doc_store_cache_num_blocks,
                                                   const WarmingState& warming_state,
                                                   const std::shared_ptr<std::atomic<std::uint64_t>>& generation_counter,
                                                   const GenerationInventory& inventory) {
  std::vector<SegmentReader> segment_readers;
  {
    // Held while the segments are opened, so garbage collection cannot
    // remove their files meanwhile.
    auto lock = index.directory().acquire_lock(META_LOCK);
    if (!lock) return std::unexpected(OrvaneError(std::move(lock).error()));
    const std::vector<Segment> segments = QUARN_TRY(index.searchable_segments());
    for (const Segment& segment : segments) {
      SegmentReader reader = QUARN_TRY(SegmentReader::open(segment));
      segment_readers.push_back(std::move(reader));
    }
  }
  const std::uint64_t generation_id = generation_counter->fetch_add(1);
  std::shared_ptr<const SearcherGeneration> generation =
      inventory.track(SearcherGeneration{SearcherGeneration::segments_of(segment_readers), generation_id});
  SearcherInner inner = QUARN_TRY(SearcherInner::create(index.schema(), index, std::move(segment_readers),
                                                        std::move(generation), doc_store_cache_num_blocks));
  Searcher searcher(std::make_shared<const SearcherInner>(std::move(inner)));
  QUARN_TRY(warming_state.warm_new_searcher_generation(searcher));
  return searcher;
}

InnerIndexReader::InnerIndexReader(std::size_t doc_store_cache_num_blocks, Index index, WarmingState warming_state,
                                   Searcher searcher, std::shared_ptr<std::atomic<std::uint64_t>> generation_counter,
                                   GenerationInventory inventory)
    : doc_store_cache_num_blocks_(doc_store_cache_num_blocks),
      index_(std::move(index)),
      warming_state_(std::move(warming_state)),
      current_(searcher.inner()),
      generation_counter_(std::move(generation_counter)),
      inventory_(std::move(inventory)) {}

Result<void> InnerIndexReader::reload() {
  const Searcher searcher = QUARN_TRY(
      create_searcher(index_, doc_store_cache_num_blocks_, warming_state_, generation_counter_, inventory_));
  std::shared_ptr<const SearcherInner> previous = searcher.inner();
  {
    std::lock_guard lock(current_mutex_);
    current_.swap(previous);
  }
  // The previous searcher goes with its last holder, outside the lock.
  return {};
}

Searcher InnerIndexReader::searcher() const {
  std::lock_guard lock(current_mutex_);
  return Searcher(current_);
}

Result<IndexReader> IndexReaderBuilder::try_into() const {
  GenerationInventory inventory;
  WarmingState warming_state(num_warming_threads_, warmers_, inventory);
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  Searcher searcher = QUARN_TRY(
      InnerIndexReader::create_searcher(index_, doc_store_cache_num_blocks_, warming_state, counter, inventory));
  auto inner = std::make_shared<InnerIndexReader>(doc_store_cache_num_blocks_, index_, std::move(warming_state),
                                                  std::move(searcher), std::move(counter), std::move(inventory));
  std::optional<WatchHandle> watch_handle;
  if (reload_mode_ == ReloadMode::OnCommit) {
    // The callback keeps the inner reader alive; dropping the handle (with
    // the reader) ends the subscription.
    watch_handle = QUARN_TRY(index_.directory().watch([inner] {
      if (auto reloaded = inner->reload(); !reloaded) {
        spdlog::error("[{}] Error while loading searcher after commit was detected. {}", kLogTarget,
                      reloaded.error().debug());
      }
    }));
  }
  return IndexReader(std::move(inner), std::move(watch_handle));
}

}  // namespace orvane
