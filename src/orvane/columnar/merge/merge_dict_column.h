// Merging the bytes and string columns of several sources: one sorted
// dictionary of the sources' terms, each source's term ordinals mapped to
// the merged ones. Under a shuffled order a term that only removed rows use
// is left out and the later terms take the next ordinals.
//
// Thread-safety: thread-compatible; one merge at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orvane/columnar/column/dictionary_encoded.h"
#include "orvane/columnar/merge/merge_index.h"
#include "orvane/common/bitset.h"

namespace orvane {

// Per source, per source term ordinal: the merged ordinal.
class TermOrdinalMapping {
 public:
  void add_segment(std::size_t num_terms) { per_segment_.emplace_back(num_terms, 0); }
  std::vector<std::uint64_t>& segment(std::size_t segment_ord) { return per_segment_[segment_ord]; }
  const std::vector<std::uint64_t>& segment(std::size_t segment_ord) const { return per_segment_[segment_ord]; }

 private:
  std::vector<std::vector<std::uint64_t>> per_segment_;
};

// The terms that alive rows (below `num_rows`) of the column use.
// REQUIRES: the column's ordinals are below its term count.
BitSet compute_term_bitset(const BytesColumn& column, const ReadOnlyBitSet& alive, std::uint32_t num_rows);

// Refuses, as invalid data, a column whose ordinals reach past its
// dictionary or whose full index has fewer values than the source rows.
IoResult<void> check_bytes_column(const BytesColumn& column, std::uint32_t num_rows);

// Writes the merged column region: the dictionary, the index, the remapped
// ordinals, the index length and the dictionary length. One column slot
// and one source index per source. REQUIRES: every present column passed
// check_bytes_column and the order fits the sources.
IoResult<void> merge_bytes_or_str_column(const MergedColumnIndex& index,
                                         std::span<const std::optional<BytesColumn>> columns,
                                         std::span<const SourceIndex> sources, const MergeRowOrder& order,
                                         Write& output);

}  // namespace orvane
