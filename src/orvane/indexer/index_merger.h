// Merges several segments of one index into one new segment.
//
// The new segment's documents are the live documents of the sources,
// stacked: the sources in the order given, each one's live documents in
// increasing id order; deleted documents disappear. Every component is
// rewritten through the new segment's `SegmentSerializer`: field norms,
// postings remapped to the new ids, the document store (whole stores
// stacked block for block when they have no deletes, enough blocks and the
// same compressor, else re-blocked document by document, never decoded) and
// the fast fields through the columnar merge.
//
// Thread-safety: thread-compatible; a merger belongs to one merge thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "orvane/columnar/column_type.h"
#include "orvane/error.h"
#include "orvane/fastfield/alive_bitset.h"
#include "orvane/index/doc_address.h"
#include "orvane/index/segment_reader.h"
#include "orvane/indexer/segment_serializer.h"

namespace orvane {

// Which old document each new one is.
struct SegmentDocIdMapping {
  // Entry n: the old address of new document n.
  std::vector<DocAddress> new_doc_id_to_old_doc_addr;
  // One per source: its alive set, none without deletes.
  std::vector<std::optional<ReadOnlyBitSet>> alive_bitsets;
  // No source has a deleted document: the sources are simply stacked.
  bool stacked_without_deletes = true;
};

// The error text of a merge stopped because its writer is closing.
inline constexpr std::string_view kMergeStopped = "The merge was stopped: its index writer is closing.";
// The largest document count of a segment, plus one.
inline constexpr std::uint64_t kMaxMergedDocs = std::uint64_t{1} << 31;

// The sum of the sources' live counts; InvalidArgument at kMaxMergedDocs or
// more.
Result<std::uint32_t> merged_doc_count(std::span<const std::uint32_t> live_counts);

// The (column name, type) pairs the merged fast-field file must hold: every
// fast field but JSON ones, in schema order.
std::vector<std::pair<std::string, ColumnType>> extract_fast_field_required_columns(const Schema& schema);

class IndexMerger {
 public:
  static Result<IndexMerger> open(Schema schema, std::span<const Segment> segments);
  // `alive_sets` pairs with `segments` (documents absent from one count as
  // deleted too). Segments without live documents are skipped, unopened.
  static Result<IndexMerger> open_with_custom_alive_set(Schema schema, std::span<const Segment> segments,
                                                        std::vector<std::optional<AliveBitSet>> alive_sets);

  // Writes the new segment and returns its document count. After an error
  // the serializer is dropped unclosed and the segment is to be discarded.
  // `stop` is checked between fields, source stores, runs of re-blocked
  // documents and before the fast fields; a stop fails with kMergeStopped.
  Result<std::uint32_t> write(SegmentSerializer serializer, std::stop_token stop = {}) const;

  std::uint32_t max_doc() const { return max_doc_; }
  const std::vector<SegmentReader>& readers() const { return readers_; }
  SegmentDocIdMapping get_doc_id_mapping() const;

 private:
  IndexMerger(Schema schema, std::vector<SegmentReader> readers, std::uint32_t max_doc)
      : schema_(std::move(schema)), readers_(std::move(readers)), max_doc_(max_doc) {}

  Result<void> write_fieldnorms(FieldNormsSerializer serializer, const SegmentDocIdMapping& mapping) const;
  Result<void> write_postings_for_field(Field field, std::optional<FieldNormReader> fieldnorm_reader,
                                        const SegmentDocIdMapping& mapping,
                                        InvertedIndexSerializer& serializer) const;
  Result<void> write_storable_fields(StoreWriter& store_writer, const std::stop_token& stop) const;
  Result<void> write_fast_fields(Write& output, const SegmentDocIdMapping& mapping) const;

  Schema schema_;
  std::vector<SegmentReader> readers_;
  std::uint32_t max_doc_;
};

}  // namespace orvane
