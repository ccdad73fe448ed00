// Walks the sorted key streams of several segments together in key order:
// a heap by current key (bytes), ties by segment ordinal. Used for term
// dictionaries (values: TermInfo) and for the keys-only dictionaries of
// bytes and string columns alike.
//
// Thread-safety: thread-compatible; belongs to one merge.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/try.h"
#include "orvane/common/io_error.h"
#include "orvane/sstable/streamer.h"

namespace orvane {

template <typename Streamer>
class TermMergerOf {
 public:
  // Stream i has segment ordinal i.
  explicit TermMergerOf(std::vector<Streamer> streams) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
      items_.push_back(Item{std::move(streams[i]), i});
      current_.push_back(i);
    }
  }

  // Moves to the next key; false once every stream is exhausted.
  IoResult<bool> advance() {
    const auto less = [this](std::size_t a, std::size_t b) { return heap_less(a, b); };
    for (std::size_t i : current_) {
      const bool more = QUARN_TRY(items_[i].stream.advance());
      if (more) {
        heap_.push_back(i);
        std::push_heap(heap_.begin(), heap_.end(), less);
      }
    }
    current_.clear();
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end(), less);
    current_.push_back(heap_.back());
    heap_.pop_back();
    while (!heap_.empty()) {
      const quarn::base::ByteView top = items_[heap_.front()].stream.key();
      const quarn::base::ByteView first = items_[current_.front()].stream.key();
      if (!std::equal(top.begin(), top.end(), first.begin(), first.end())) break;
      std::pop_heap(heap_.begin(), heap_.end(), less);
      current_.push_back(heap_.back());
      heap_.pop_back();
    }
    return true;
  }

  quarn::base::ByteView key() const { return items_[current_.front()].stream.key(); }

  // (segment ordinal, stream) of every segment on the current key, by
  // segment ordinal.
  template <typename F>
  void for_each_current(F&& f) const {
    for (std::size_t i : current_) f(items_[i].segment_ord, items_[i].stream);
  }

  // (segment ordinal, value) of every segment on the current key, by
  // segment ordinal.
  auto matching_segments() const {
    std::vector<std::pair<std::size_t, std::decay_t<decltype(std::declval<const Streamer&>().value())>>> out;
    for (std::size_t i : current_) out.emplace_back(items_[i].segment_ord, items_[i].stream.value());
    return out;
  }

 private:
  struct Item {
    Streamer stream;
    std::size_t segment_ord;
  };

  // std heap functions keep the greatest on top: "greater" comes out first.
  bool heap_less(std::size_t a, std::size_t b) const {
    const quarn::base::ByteView ka = items_[a].stream.key();
    const quarn::base::ByteView kb = items_[b].stream.key();
    const auto order = std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
    if (order != 0) return order > 0;
    return items_[a].segment_ord > items_[b].segment_ord;
  }

  std::vector<Item> items_;
  std::vector<std::size_t> heap_;
  std::vector<std::size_t> current_;
};

}  // namespace orvane
