#include "orvane/core/searcher.h"

#include "base/program_fault.h"
#include "base/try.h"

namespace orvane {

std::map<SegmentId, std::optional<std::uint64_t>> SearcherGeneration::segments_of(
    const std::vector<SegmentReader>& readers) {
  std::map<SegmentId, std::optional<std::uint64_t>> segments;
  for (const SegmentReader& reader : readers) segments.emplace(reader.segment_id(), reader.delete_opstamp());
  return segments;
}

IoResult<SearcherInner> SearcherInner::create(Schema schema, Index index, std::vector<SegmentReader> segment_readers,
                                              std::shared_ptr<const SearcherGeneration> generation,
                                              std::size_t doc_store_cache_blocks) {
  if (SearcherGeneration::segments_of(segment_readers) != generation->segments) {
    quarn::base::program_fault("Set of segments referenced by this Searcher and its SearcherGeneration must match");
  }
  std::vector<StoreReader> store_readers;
  store_readers.reserve(segment_readers.size());
  for (const SegmentReader& reader : segment_readers) {
    StoreReader store = QUARN_TRY(StoreReader::open(reader.store_file(), doc_store_cache_blocks));
    store_readers.push_back(std::move(store));
  }
  return SearcherInner(std::move(schema), std::move(index), std::move(segment_readers), std::move(store_readers),
                       std::move(generation));
}

const SegmentReader& Searcher::segment_reader(std::uint32_t ordinal) const {
  if (ordinal >= segment_readers().size()) {
    quarn::base::program_fault("segment ordinal " + std::to_string(ordinal) + " outside the searcher");
  }
  return segment_readers()[ordinal];
}

std::uint64_t Searcher::num_docs() const {
  std::uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) total += reader.num_docs();
  return total;
}

Result<std::uint64_t> Searcher::total_num_tokens(Field field) const {
  std::uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) {
    const auto inverted = QUARN_TRY(reader.inverted_index(field));
    total += inverted->total_num_tokens();
  }
  return total;
}

Result<std::uint64_t> Searcher::total_num_docs() const {
  std::uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) total += reader.max_doc();
  return total;
}

Result<std::uint64_t> Searcher::doc_freq(const Term& term) const {
  std::uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) {
    const auto inverted = QUARN_TRY(reader.inverted_index(term.field()));
    const auto info = inverted->get_term_info(term);
    if (!info) return std::unexpected(OrvaneError(info.error()));
    if (*info) total += (*info)->doc_freq;
  }
  return total;
}

}  // namespace orvane
