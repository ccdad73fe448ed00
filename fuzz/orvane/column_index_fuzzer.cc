// A column index from outside (the first byte picks file version 1 or 2). An
// index that opens must answer value rows, ranks, selects and batch selects
// without leaving its bytes: every row of the first 4,096, then every 61st.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/columnar/column_index/column_index.h"

namespace {

constexpr std::uint32_t kMaxRows = 1u << 20;
constexpr std::uint32_t kMaxBatch = 5000;

std::uint32_t next_probe(std::uint32_t i) { return i < 4096 ? i + 1 : i + 61; }

void exercise_optional(const orvane::OptionalIndex& index) {
  const std::uint32_t rows = std::min(index.num_rows(), kMaxRows);
  for (std::uint32_t row = 0; row < rows; row = next_probe(row)) {
    (void)index.contains(row);
    (void)index.rank(row);
    (void)index.rank_if_exists(row);
  }
  (void)index.rank(index.num_rows());
  (void)index.rank_if_exists(0xFFFFFFFFu);
  const std::uint32_t ranks = std::min(index.num_non_nulls(), kMaxRows);
  orvane::OptionalIndexSelectCursor cursor = index.select_cursor();
  for (std::uint32_t rank = 0; rank < ranks; rank = next_probe(rank)) {
    (void)index.select(rank);
    (void)cursor.select(rank);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto version = (data[0] & 1) != 0 ? orvane::FormatVersion::V1 : orvane::FormatVersion::V2;
  auto opened = orvane::open_column_index(orvane::OwnedBytes(std::vector<std::uint8_t>(data + 1, data + size)), version);
  if (!opened) return 0;
  const orvane::ColumnIndex& index = *opened;
  std::uint32_t num_docs = 1000;
  if (const auto* optional = index.as_optional()) {
    exercise_optional(*optional);
    num_docs = std::min(optional->num_rows(), kMaxRows);
  }
  if (const auto* multi = index.as_multivalued(); multi != nullptr && multi->docs_with_values()) {
    exercise_optional(*multi->docs_with_values());
    num_docs = std::min(multi->docs_with_values()->num_rows(), kMaxRows);
  }
  for (std::uint32_t doc = 0; doc <= num_docs; doc = next_probe(doc)) {
    (void)index.value_row_ids(doc);
    (void)index.has_value(doc);
  }
  for (std::uint32_t start : {0u, num_docs / 3, num_docs}) {
    const orvane::RowRange rows = index.docid_range_to_rowids({start, num_docs});
    std::vector<std::uint32_t> batch;
    for (std::uint32_t row = rows.start; row < rows.end && batch.size() < kMaxBatch; ++row) batch.push_back(row);
    index.select_batch_in_place(start, batch);
  }
  return 0;
}
