// A field's term dictionary: a sorted string table from term value bytes to
// TermInfo, followed by a u32 little-endian dictionary type (2, "SSTable").
//
// Thread-safety: an opened dictionary is immutable and cheap to copy; the
// builder and the merger belong to one caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/common/file_slice.h"
#include "orvane/sstable/dictionary.h"
#include "orvane/sstable/streamer.h"
#include "orvane/sstable/term_merger.h"
#include "orvane/sstable/writer.h"
#include "orvane/termdict/term_info.h"

namespace orvane::termdict {

enum class DictionaryType : std::uint32_t { Fst = 1, SSTable = 2 };
std::string_view debug_name(DictionaryType type);

using TermSSTableDictionary = sstable::Dictionary<TermInfoValueReader>;
using TermStreamer = sstable::Streamer<TermInfoValueReader>;
using TermStreamerBuilder = sstable::StreamerBuilder<TermInfoValueReader>;

class TermDictionary {
 public:
  static IoResult<TermDictionary> open(const FileSlice& file);
  // A dictionary with no terms.
  static TermDictionary empty();

  std::uint64_t num_terms() const { return sstable_->num_terms(); }
  IoResult<std::optional<TermInfo>> get(ByteView key) const { return sstable_->get(key); }
  IoResult<sstable::OrdinalLookup> term_ord_or_next(ByteView key) const { return sstable_->term_ord_or_next(key); }
  // Streams over this dictionary; it must outlive them.
  TermStreamerBuilder range() const { return TermStreamerBuilder(*sstable_); }
  IoResult<TermStreamer> stream() const { return range().into_stream(); }
  const TermSSTableDictionary& sstable() const { return *sstable_; }
  // Reads the whole block data once, so later lookups hit warm caches.
  IoResult<void> warm_up_dictionary() const;

 private:
  explicit TermDictionary(std::shared_ptr<const TermSSTableDictionary> sstable) : sstable_(std::move(sstable)) {}
  std::shared_ptr<const TermSSTableDictionary> sstable_;
};

class TermDictionaryBuilder {
 public:
  explicit TermDictionaryBuilder(std::unique_ptr<TerminatingWrite> output) : writer_(std::move(output)) {}

  // REQUIRES: keys strictly increase, each followed by insert_value.
  void insert_key(ByteView key) { writer_.insert_key(key); }
  IoResult<void> insert_value(const TermInfo& info) { return writer_.insert_value(info); }
  IoResult<void> insert(ByteView key, const TermInfo& info) { return writer_.insert(key, info); }
  // Finishes the table and appends the dictionary type.
  IoResult<CountingWriter> finish() &&;

 private:
  sstable::Writer<TermInfoValueWriter> writer_;
};

// Walks the term streams of several segments together in term order.
using TermMerger = TermMergerOf<TermStreamer>;

}  // namespace orvane::termdict
