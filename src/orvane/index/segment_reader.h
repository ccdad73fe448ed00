// Read access to one committed segment: per-field inverted indexes (opened
// on first use and cached), field norms, fast fields, the document store
// file and the set of documents still alive.
//
// Opening reads only the composite files' directories and the delete set.
// A ".pos" file that cannot be opened is replaced by an empty one; asking
// for the inverted index of a field with postings then fails.
//
// Thread-safety: immutable but for the field cache, which a read-write lock
// guards; copies share it. May be used from many threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "orvane/common/file_slice.h"
#include "orvane/directory/composite_file.h"
#include "orvane/error.h"
#include "orvane/fastfield/alive_bitset.h"
#include "orvane/fastfield/fast_field_readers.h"
#include "orvane/fieldnorm/fieldnorm_reader.h"
#include "orvane/index/index.h"
#include "orvane/index/segment_id.h"
#include "orvane/postings/inverted_index_reader.h"
#include "orvane/schema/schema.h"

namespace orvane {

// The alive documents of both sets; both must cover the same documents (a
// program fault otherwise).
std::optional<AliveBitSet> intersect_alive_bitset(std::optional<AliveBitSet> left, std::optional<AliveBitSet> right);

// The alive document ids in increasing order.
class AliveDocIds {
 public:
  AliveDocIds(const AliveBitSet* alive_bitset, std::uint32_t max_doc) : alive_bitset_(alive_bitset), max_doc_(max_doc) {}
  std::optional<std::uint32_t> next();

 private:
  const AliveBitSet* alive_bitset_;
  std::uint32_t max_doc_;
  std::uint32_t next_ = 0;
};

class SegmentReader {
 public:
  static Result<SegmentReader> open(const Segment& segment) { return open_with_custom_alive_set(segment, std::nullopt); }
  // Documents absent from `custom_alive_set` count as deleted too.
  static Result<SegmentReader> open_with_custom_alive_set(const Segment& segment,
                                                          std::optional<AliveBitSet> custom_alive_set);

  // The field's inverted index, cached once opened. A field without
  // postings in this segment gets a new empty reader (never cached).
  Result<std::shared_ptr<const InvertedIndexReader>> inverted_index(Field field) const;
  Result<FieldNormReader> get_fieldnorms_reader(Field field) const;
  // Alive ids from 0 to max_doc - 1; valid while the reader lives.
  AliveDocIds doc_ids_alive() const { return AliveDocIds(alive_bitset_ ? &*alive_bitset_ : nullptr, max_doc_); }

  const SegmentId& segment_id() const { return segment_id_; }
  std::optional<std::uint64_t> delete_opstamp() const { return delete_opstamp_; }
  std::uint32_t max_doc() const { return max_doc_; }
  std::uint32_t num_docs() const { return num_docs_; }
  std::uint32_t num_deleted_docs() const { return max_doc_ - num_docs_; }
  bool has_deletes() const { return num_docs_ != max_doc_; }
  const std::optional<AliveBitSet>& alive_bitset() const { return alive_bitset_; }
  const FastFieldReaders& fast_fields() const { return fast_fields_readers_; }
  const FieldNormReaders& fieldnorms_readers() const { return fieldnorm_readers_; }
  const FileSlice& store_file() const { return store_file_; }
  const Schema& schema() const { return schema_; }

 private:
  struct FieldReaderCache {
    std::shared_mutex lock;
    std::map<std::uint32_t, std::shared_ptr<const InvertedIndexReader>> readers;
  };

  SegmentReader(SegmentId segment_id, std::optional<std::uint64_t> delete_opstamp, std::uint32_t max_doc,
                std::uint32_t num_docs, CompositeFile termdict_composite, CompositeFile postings_composite,
                CompositeFile positions_composite, FastFieldReaders fast_fields_readers,
                FieldNormReaders fieldnorm_readers, FileSlice store_file, std::optional<AliveBitSet> alive_bitset,
                Schema schema);

  SegmentId segment_id_;
  std::optional<std::uint64_t> delete_opstamp_;
  std::uint32_t max_doc_;
  std::uint32_t num_docs_;
  CompositeFile termdict_composite_;
  CompositeFile postings_composite_;
  CompositeFile positions_composite_;
  FastFieldReaders fast_fields_readers_;
  FieldNormReaders fieldnorm_readers_;
  FileSlice store_file_;
  std::optional<AliveBitSet> alive_bitset_;
  Schema schema_;
  std::shared_ptr<FieldReaderCache> cache_;
};

}  // namespace orvane
