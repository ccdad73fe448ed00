// Key-ordered walks over a sorted string table between two key bounds.
//
// A streamer yields each key within its bounds with its value and ordinal.
// Only the blocks the index selects for the range are read. A block that
// fails to decode mid-stream is reported by advance(), never a quietly
// shorter stream. After advance() answers false past the upper bound, the
// caller stops.
//
// Thread-safety: a builder and its streamer belong to one caller; the
// dictionary must outlive the builder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/try.h"
#include "orvane/sstable/dictionary.h"

namespace orvane::sstable {

bool key_passes_lower(ByteView key, const KeyBound& bound);
bool key_within_upper(ByteView key, const KeyBound& bound);
// Byte ranges of consecutive blocks merged where the hole between them is at
// most `gap` bytes.
std::vector<ByteRange> merge_holes(const std::vector<ByteRange>& ranges, std::uint64_t gap);

template <ValueReaderFor R>
class Streamer {
 public:
  IoResult<bool> advance() {
    while (true) {
      const bool more = QUARN_TRY(reader_.advance());
      if (!more) return false;
      ordinal_ = ordinal_ ? *ordinal_ + 1 : 0;
      const std::size_t shared = reader_.common_prefix_len();
      if (shared > key_.size()) return sstable_corruption();
      key_.resize(shared);
      const ByteView suffix = reader_.suffix();
      key_.insert(key_.end(), suffix.begin(), suffix.end());
      if (lower_) {
        if (!key_passes_lower(key_, *lower_)) continue;
        lower_.reset();
      }
      return key_within_upper(key_, upper_);
    }
  }

  ByteView key() const { return key_; }
  const typename R::Value& value() const { return reader_.value(); }
  // REQUIRES: advance() answered true.
  std::uint64_t term_ord() const { return *ordinal_; }

 private:
  template <ValueReaderFor>
  friend class StreamerBuilder;
  Streamer(DeltaReader<R> reader, std::optional<std::uint64_t> ordinal, std::optional<KeyBound> lower, KeyBound upper)
      : reader_(std::move(reader)), ordinal_(ordinal), lower_(std::move(lower)), upper_(std::move(upper)) {}

  DeltaReader<R> reader_;
  std::vector<std::uint8_t> key_;
  std::optional<std::uint64_t> ordinal_;
  std::optional<KeyBound> lower_;
  KeyBound upper_;
};

template <ValueReaderFor R>
class StreamerBuilder {
 public:
  explicit StreamerBuilder(const Dictionary<R>& dictionary) : dictionary_(&dictionary) {}
  StreamerBuilder(const Dictionary<R>& dictionary, KeyRange range) : dictionary_(&dictionary), range_(std::move(range)) {}

  StreamerBuilder& ge(ByteView key) { return set(range_.lower_bound, Included<std::vector<std::uint8_t>>{to_vec(key)}); }
  StreamerBuilder& gt(ByteView key) { return set(range_.lower_bound, Excluded<std::vector<std::uint8_t>>{to_vec(key)}); }
  StreamerBuilder& le(ByteView key) { return set(range_.upper_bound, Included<std::vector<std::uint8_t>>{to_vec(key)}); }
  StreamerBuilder& lt(ByteView key) { return set(range_.upper_bound, Excluded<std::vector<std::uint8_t>>{to_vec(key)}); }
  // Bounds the bytes read to the blocks holding `n` keys from the lower
  // bound on; the streamer itself does not stop after `n` keys.
  StreamerBuilder& limit(std::uint64_t n) {
    limit_ = n;
    return *this;
  }

  IoResult<Streamer<R>> into_stream() const {
    auto reader = QUARN_TRY(dictionary_->sstable_delta_reader_for_key_range(range_, limit_));
    return open(std::move(reader));
  }
  IoResult<Streamer<R>> into_stream_async() const { return into_stream(); }

  // Reads only the blocks of the range, as few byte ranges as holes of at
  // most `gap` bytes allow, one after another.
  IoResult<Streamer<R>> into_stream_async_merging_holes(std::uint64_t gap) const {
    const SSTableIndex& index = dictionary_->index();
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
    if (const auto* key = bound_key(range_.lower_bound)) {
      first = QUARN_TRY(index.locate_with_key(*key));
      if (!first) return open(DeltaReader<R>(BlockReader(OwnedBytes())));
    }
    if (const auto* key = bound_key(range_.upper_bound)) last = QUARN_TRY(index.locate_with_key(*key));
    auto blocks = QUARN_TRY(index.get_block_for_automaton(AlwaysMatch{}));
    std::vector<ByteRange> ranges;
    while (true) {
      const auto next = QUARN_TRY(blocks.next());
      if (!next) break;
      if (first && next->first < *first) continue;
      if (last && next->first > *last) break;
      ranges.push_back(next->second.byte_range);
    }
    std::vector<OwnedBytes> chunks;
    for (const ByteRange& r : merge_holes(ranges, gap)) {
      auto chunk = QUARN_TRY(read_block_bytes(dictionary_->data(), r));
      chunks.push_back(std::move(chunk));
    }
    return open(DeltaReader<R>(BlockReader::from_multiple_blocks(std::move(chunks))));
  }

 private:
  static std::vector<std::uint8_t> to_vec(ByteView key) { return {key.begin(), key.end()}; }
  template <typename B>
  StreamerBuilder& set(KeyBound& slot, B bound) {
    slot = std::move(bound);
    return *this;
  }

  IoResult<Streamer<R>> open(DeltaReader<R> reader) const {
    std::uint64_t first_ordinal = 0;
    const auto* lower = bound_key(range_.lower_bound);
    if (lower != nullptr) {
      const auto block = QUARN_TRY(dictionary_->index().get_block_with_key(*lower));
      if (block) first_ordinal = block->first_ordinal;
    }
    std::optional<std::uint64_t> ordinal;
    if (first_ordinal > 0) ordinal = first_ordinal - 1;
    std::optional<KeyBound> lower_bound;
    if (lower != nullptr) lower_bound = range_.lower_bound;
    return Streamer<R>(std::move(reader), ordinal, std::move(lower_bound), range_.upper_bound);
  }

  const Dictionary<R>* dictionary_;
  KeyRange range_;
  std::optional<std::uint64_t> limit_;
};

template <ValueReaderFor R>
StreamerBuilder<R> prefix_range(const Dictionary<R>& dictionary, ByteView prefix) {
  return StreamerBuilder<R>(dictionary, prefix_key_range(prefix));
}

}  // namespace orvane::sstable
