// Builds one new segment in memory and writes it out.
//
// Every added document is recorded four ways, in this order: its opstamp,
// its fast-field values, the terms and field norms of its indexed fields,
// and its stored form in the document store. `finalize` writes field norms,
// postings, the ".fast" file and closes every component through the
// segment serializer, then hands back the opstamps in document order.
//
// Indexed values are grouped by field (a stable sort, so the values of one
// field keep their document order). Text values of one field share one
// running position record; values of other kinds in a text field are
// skipped. Single-valued kinds (u64, i64, f64, bool, date, bytes, IP
// address) and facets refuse a value of another kind with SchemaError
// "Expected a {type} for field \"{name}\"". Dates are indexed in whole
// seconds, truncated toward zero.
//
// A failed `add_document` leaves the opstamps, fast-field rows and stored
// documents out of step, so the writer then refuses every later call,
// `finalize` included, with that first error.
//
// Thread-safety: thread-compatible; one indexing worker owns a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/common/json_path_writer.h"
#include "orvane/error.h"
#include "orvane/fastfield/fast_fields_writer.h"
#include "orvane/fieldnorm/fieldnorm_writer.h"
#include "orvane/index/index.h"
#include "orvane/indexer/add_operation.h"
#include "orvane/indexer/indexing_term.h"
#include "orvane/indexer/json_utils.h"
#include "orvane/indexer/segment_serializer.h"
#include "orvane/postings/postings_writer.h"
#include "orvane/postings/recorder.h"
#include "orvane/tokenizer/text_analyzer.h"

namespace orvane {

// The slot count the term table starts with for a per-thread memory
// budget: the largest 2^k, 10 <= k <= 19, whose 8-byte slots take less than
// a third of the budget; none below 24,579 bytes.
std::optional<std::size_t> compute_initial_table_size(std::size_t per_thread_memory_budget);

class SegmentWriter {
 public:
  // InvalidArgument when the budget is too small for the smallest table,
  // SchemaError when a field's analyzer is not registered, and the errors
  // of opening the segment's files and of the fast-field writer.
  static Result<SegmentWriter> for_segment(std::size_t memory_budget_in_bytes, Segment segment);

  SegmentWriter(SegmentWriter&&) noexcept = default;
  SegmentWriter& operator=(SegmentWriter&&) = delete;

  // The document gets id `max_doc()`. A field outside the schema is
  // InvalidArgument "document field {id} is not in the schema".
  Result<void> add_document(AddOperation add_operation);
  // The bytes held by the term table, both arenas' pages, the field norm
  // buffers, the fast-field writer and the store writer's pending block.
  std::size_t mem_usage() const;
  std::uint32_t max_doc() const { return max_doc_; }
  const Segment& segment() const { return segment_serializer_.segment(); }

  // Writes the segment's files; the opstamps of its documents in id order.
  Result<std::vector<std::uint64_t>> finalize() &&;

 private:
  SegmentWriter(std::size_t table_size, Schema schema, SegmentSerializer segment_serializer,
                FastFieldsWriter fast_field_writers, std::vector<TextAnalyzer> per_field_text_analyzers);

  Result<void> index_document(std::uint32_t doc_id, const CompactDoc& document);
  Result<void> index_field_values(std::uint32_t doc_id, Field field,
                                  const std::vector<CompactDocValue>& values);
  // The stored error, if an earlier call failed.
  Result<void> check_not_failed() const;

  std::uint32_t max_doc_ = 0;
  IndexingContext ctx_;
  PerFieldPostingsWriter per_field_postings_writers_;
  FieldNormsWriter fieldnorms_writer_;
  JsonPathWriter json_path_writer_;
  IndexingPositionsPerPath json_positions_per_path_;
  SegmentSerializer segment_serializer_;
  FastFieldsWriter fast_field_writers_;
  std::vector<std::uint64_t> doc_opstamps_;
  std::vector<TextAnalyzer> per_field_text_analyzers_;
  IndexingTerm term_buffer_;
  Schema schema_;
  std::optional<OrvaneError> failure_;
};

}  // namespace orvane
