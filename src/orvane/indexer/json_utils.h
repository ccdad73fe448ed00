// Indexing the values of JSON object fields, and naming the columns of JSON
// paths.
//
// Every leaf of a JSON value becomes terms keyed by its path: the field id,
// the path's unordered id (u32 big-endian), a type code and the value.
// Numbers are normalised so that one number gives one term whether it came
// as u64, i64 or an integral f64: whatever fits an i64 is an 'i' term, an
// integral value up to 2^64 a 'u' term, everything else an 'f' term.
// Infinite and NaN floats give no term and take no path id. A key holding a
// 0x00 byte is skipped with everything below it. Facets, bytes, IP
// addresses and pre-tokenized texts inside JSON are skipped with a warning.
//
// Thread-safety: thread-compatible; everything here belongs to one segment
// writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvane/common/json_path_writer.h"
#include "orvane/indexer/indexing_term.h"
#include "orvane/postings/postings_writer.h"
#include "orvane/postings/recorder.h"
#include "orvane/schema/compact_doc.h"
#include "orvane/tokenizer/text_analyzer.h"

namespace orvane {

// Token positions per JSON path within one field of one document.
class IndexingPositionsPerPath {
 public:
  // The record of `path_id`, zeroed on first use.
  IndexingPosition& get_position_from_id(std::uint32_t path_id) { return positions_[path_id]; }
  void clear() { positions_.clear(); }

 private:
  std::unordered_map<std::uint32_t, IndexingPosition> positions_;
};

// Indexes `value` below the path in `json_path_writer` (left as it was on
// entry). `term_buffer` holds the field.
void index_json_value(std::uint32_t doc, const CompactDocValue& value, TextAnalyzer& text_analyzer,
                      IndexingTerm& term_buffer, JsonPathWriter& json_path_writer, PostingsWriter& postings_writer,
                      IndexingContext& context, IndexingPositionsPerPath& positions_per_path);

// The column name of the dotted `json_path` under `field_name`: the field
// name (never split), then 0x01 and each segment of the path, with dots in
// segments split too when `expand_dots` is set.
std::string encode_column_name(std::string_view field_name, std::string_view json_path, bool expand_dots);

// True, after a warning naming the kind, for the leaves that JSON values
// cannot hold in the index: facets, bytes, IP addresses, pre-tokenized texts.
bool skip_unsupported_json_leaf(const ReferenceValueLeaf& leaf);

}  // namespace orvane
