// The read side of a sorted string table: footer and block index checks on
// open, point and ordinal lookups, key bounds as ordinal bounds, and the
// bytes of the blocks a key range can touch.
//
// Stored bytes are outside input: an index offset past the footer and block
// ranges outside the data are "SSTable corruption"; nothing is sliced before
// it is checked.
//
// Thread-safety: an opened dictionary is immutable and safe for concurrent
// reads; each lookup builds its own readers.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/try.h"
#include "orvane/common/bounds.h"
#include "orvane/common/file_slice.h"
#include "orvane/sstable/delta.h"
#include "orvane/sstable/sstable_index_v3.h"

namespace orvane::sstable {


struct Found {
  std::uint64_t ordinal;
  friend bool operator==(Found, Found) = default;
};
struct Before {
  std::uint64_t ordinal;
  friend bool operator==(Before, Before) = default;
};
using OrdinalLookup = std::variant<Found, Before>;

using KeyBound = Bound<std::vector<std::uint8_t>>;
using KeyRange = BoundsRange<std::vector<std::uint8_t>>;

// The key of an included or excluded bound; null when unbounded.
inline const std::vector<std::uint8_t>* bound_key(const KeyBound& bound) {
  if (const auto* inc = std::get_if<Included<std::vector<std::uint8_t>>>(&bound)) return &inc->value;
  if (const auto* exc = std::get_if<Excluded<std::vector<std::uint8_t>>>(&bound)) return &exc->value;
  return nullptr;
}

// What every kind of table shares: the opened footer, index and data.
struct OpenedTable {
  SSTableIndex index;
  FileSlice data;
  std::uint64_t total_len = 0;
  std::uint64_t num_terms = 0;
};

IoResult<std::shared_ptr<const OpenedTable>> open_table(const FileSlice& slice);
// The bytes of `range` from `data`, refused as corruption when the range
// lies outside it.
IoResult<OwnedBytes> read_block_bytes(const FileSlice& data, ByteRange range);
IoResult<FileSlice> file_slice_for_range(const OpenedTable& table, const KeyRange& range, std::optional<std::uint64_t> limit);
// [prefix, the prefix's successor): its trailing FF bytes dropped, the last byte
// then raised by one; unbounded above when no byte is left.
KeyRange prefix_key_range(ByteView prefix);

// The scan of one block for `key`: Found(position) or Before(position), the
// position counted among the keys the reader yielded.
template <ValueReaderFor R>
IoResult<std::pair<OrdinalLookup, const typename R::Value*>> scan_block_for(ByteView key, DeltaReader<R>& reader) {
  std::size_t matched = 0;
  std::uint64_t count = 0;
  while (true) {
    const bool more = QUARN_TRY(reader.advance());
    if (!more) return std::pair<OrdinalLookup, const typename R::Value*>(Before{count}, nullptr);
    const std::uint64_t position = count++;
    const std::size_t shared = reader.common_prefix_len();
    if (shared > matched) continue;
    if (shared < matched) return std::pair<OrdinalLookup, const typename R::Value*>(Before{position}, nullptr);
    const ByteView suffix = reader.suffix();
    const ByteView rest = key.subspan(matched);
    const std::size_t n = std::min(rest.size(), suffix.size());
    const std::size_t same = common_prefix_len(rest.first(n), suffix.first(n));
    if (same < n) {
      if (rest[same] < suffix[same]) return std::pair<OrdinalLookup, const typename R::Value*>(Before{position}, nullptr);
      matched += same;
      continue;
    }
    matched += n;
    if (matched < key.size()) continue;
    if (shared + suffix.size() == key.size()) {
      return std::pair<OrdinalLookup, const typename R::Value*>(Found{position}, &reader.value());
    }
    return std::pair<OrdinalLookup, const typename R::Value*>(Before{position}, nullptr);
  }
}

template <ValueReaderFor R>
class Dictionary {
 public:
  using Value = typename R::Value;

  static IoResult<Dictionary> open(const FileSlice& slice) {
    auto table = QUARN_TRY(open_table(slice));
    return Dictionary(std::move(table));
  }
  static IoResult<Dictionary> from_bytes(OwnedBytes bytes) { return open(FileSlice(std::move(bytes))); }

  std::uint64_t num_terms() const { return table_->num_terms; }
  const SSTableIndex& index() const { return table_->index; }
  const FileSlice& data() const { return table_->data; }

  IoResult<std::optional<Value>> get(ByteView key) const {
    const auto block = QUARN_TRY(table_->index.get_block_with_key(key));
    if (!block) return std::optional<Value>();
    auto bytes = QUARN_TRY(read_block_bytes(table_->data, block->byte_range));
    DeltaReader<R> reader{BlockReader(std::move(bytes))};
    return do_get(key, reader);
  }
  // Reads through the same path: the handles here answer at once.
  IoResult<std::optional<Value>> get_async(ByteView key) const { return get(key); }

  static IoResult<std::optional<Value>> do_get(ByteView key, DeltaReader<R>& reader) {
    const auto scanned = QUARN_TRY(scan_block_for(key, reader));
    if (scanned.second == nullptr) return std::optional<Value>();
    return std::optional<Value>(*scanned.second);
  }
  static IoResult<OrdinalLookup> decode_up_to_or_next(ByteView key, DeltaReader<R>& reader) {
    const auto scanned = QUARN_TRY(scan_block_for(key, reader));
    return scanned.first;
  }

  IoResult<OrdinalLookup> term_ord_or_next(ByteView key) const {
    const auto block = QUARN_TRY(table_->index.get_block_with_key(key));
    if (!block) return OrdinalLookup(Before{std::numeric_limits<std::uint64_t>::max()});
    auto bytes = QUARN_TRY(read_block_bytes(table_->data, block->byte_range));
    DeltaReader<R> reader{BlockReader(std::move(bytes))};
    const OrdinalLookup found = QUARN_TRY(decode_up_to_or_next(key, reader));
    if (const auto* f = std::get_if<Found>(&found)) return OrdinalLookup(Found{f->ordinal + block->first_ordinal});
    return OrdinalLookup(Before{std::get<Before>(found).ordinal + block->first_ordinal});
  }

  IoResult<BoundsRange<std::uint64_t>> term_bounds_to_ord(const KeyBound& lower, const KeyBound& upper) const {
    BoundsRange<std::uint64_t> out;
    out.lower_bound = QUARN_TRY(ord_bound(lower, true));
    out.upper_bound = QUARN_TRY(ord_bound(upper, false));
    return out;
  }

  IoResult<FileSlice> file_slice_for_range(const KeyRange& range, std::optional<std::uint64_t> limit) const {
    return sstable::file_slice_for_range(*table_, range, limit);
  }

  IoResult<DeltaReader<R>> sstable_delta_reader_for_key_range(const KeyRange& range,
                                                              std::optional<std::uint64_t> limit) const {
    const FileSlice slice = QUARN_TRY(file_slice_for_range(range, limit));
    auto bytes = QUARN_TRY(slice.read_bytes());
    return DeltaReader<R>(BlockReader(std::move(bytes)));
  }

 private:
  explicit Dictionary(std::shared_ptr<const OpenedTable> table) : table_(std::move(table)) {}

  IoResult<Bound<std::uint64_t>> ord_bound(const KeyBound& bound, bool lower) const {
    const std::vector<std::uint8_t>* key = bound_key(bound);
    const bool included = std::holds_alternative<Included<std::vector<std::uint8_t>>>(bound);
    if (key == nullptr) return Bound<std::uint64_t>(Unbounded{});
    const OrdinalLookup found = QUARN_TRY(term_ord_or_next(*key));
    if (const auto* f = std::get_if<Found>(&found)) {
      if (included) return Bound<std::uint64_t>(Included<std::uint64_t>{f->ordinal});
      return Bound<std::uint64_t>(Excluded<std::uint64_t>{f->ordinal});
    }
    const std::uint64_t o = std::get<Before>(found).ordinal;
    if (lower) return Bound<std::uint64_t>(Included<std::uint64_t>{o});
    return Bound<std::uint64_t>(Excluded<std::uint64_t>{o});
  }

  std::shared_ptr<const OpenedTable> table_;
};

}  // namespace orvane::sstable
