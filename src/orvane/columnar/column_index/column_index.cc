#include "orvane/columnar/column_index/column_index.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/endian.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/columnar/column_values/u64_based.h"
#include "orvane/common/binary.h"

namespace orvane {

namespace qb = quarn::base;

namespace {

// A range whose end lies below its start reads as no value.
RowRange ordered(std::uint32_t start, std::uint32_t end) { return end < start ? RowRange{start, start} : RowRange{start, end}; }

}  // namespace

MultiValueIndex MultiValueIndex::legacy(SharedColumnValues<std::uint32_t> start_index) {
  return MultiValueIndex(std::nullopt, std::move(start_index));
}

MultiValueIndex MultiValueIndex::current(OptionalIndex docs_with_values, SharedColumnValues<std::uint32_t> start_index) {
  return MultiValueIndex(std::move(docs_with_values), std::move(start_index));
}

std::uint32_t MultiValueIndex::start(std::uint32_t i) const {
  const std::uint32_t entries = start_index_->num_vals();
  if (entries == 0) return 0;
  return start_index_->get_val(std::min(i, entries - 1));
}

std::uint32_t MultiValueIndex::total_num_values() const {
  const std::uint32_t entries = start_index_->num_vals();
  return entries == 0 ? 0 : start_index_->get_val(entries - 1);
}

RowRange MultiValueIndex::range_of_entry(std::uint32_t i) const {
  if (std::uint64_t{i} + 1 >= start_index_->num_vals()) return {};
  return ordered(start(i), start(i + 1));
}

RowRange MultiValueIndex::range(std::uint32_t doc) const {
  if (is_legacy()) return range_of_entry(doc);
  const std::optional<std::uint32_t> rank = docs_with_values_->rank_if_exists(doc);
  if (!rank) return {};
  return range_of_entry(*rank);
}

RowRange MultiValueIndex::docid_range_to_rowids(RowRange docs) const {
  if (is_legacy()) return ordered(start(docs.start), start(docs.end));
  return ordered(start(docs_with_values_->rank(docs.start)), start(docs_with_values_->rank(docs.end)));
}

bool MultiValueIndex::has_value(std::uint32_t doc) const {
  const RowRange rows = range(doc);
  return rows.start < rows.end;
}

void MultiValueIndex::select_batch_in_place(std::uint32_t docid_start, std::vector<std::uint32_t>& ranks) const {
  if (ranks.empty()) return;
  const std::uint32_t entries = start_index_->num_vals();
  std::uint32_t cur = is_legacy() ? docid_start : docs_with_values_->rank(docid_start);
  // Entries 0 .. entries - 2 are documents (or ranks); the last is the total.
  if (std::uint64_t{cur} + 2 > entries) {
    ranks.clear();
    return;
  }
  qb::check_invariant(ranks.front() >= start(cur), "select_batch_in_place: a value row before the first document");
  std::size_t written = 0;
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    const std::uint32_t value_row = ranks[i];
    while (std::uint64_t{cur} + 2 < entries && value_row >= start(cur + 1)) ++cur;
    if (written == 0 || ranks[written - 1] != cur) ranks[written++] = cur;
  }
  ranks.resize(written);
  if (!is_legacy()) {
    OptionalIndexSelectCursor cursor(*docs_with_values_);
    for (std::uint32_t& rank : ranks) rank = cursor.select(rank);
  }
}

Cardinality ColumnIndex::get_cardinality() const {
  switch (kind_->index()) {
    case 1:
      return Cardinality::Full;
    case 3:
      return Cardinality::Multivalued;
    default:
      return Cardinality::Optional;
  }
}

RowRange ColumnIndex::value_row_ids(std::uint32_t doc) const {
  if (std::holds_alternative<Full>(*kind_)) return {doc, doc + 1};
  if (const auto* optional = as_optional()) {
    const std::optional<std::uint32_t> rank = optional->rank_if_exists(doc);
    if (!rank) return {};
    return {*rank, *rank + 1};
  }
  if (const auto* multi = as_multivalued()) return multi->range(doc);
  return {};
}

RowRange ColumnIndex::docid_range_to_rowids(RowRange docs) const {
  if (std::holds_alternative<Full>(*kind_)) return docs;
  if (const auto* optional = as_optional()) return ordered(optional->rank(docs.start), optional->rank(docs.end));
  if (const auto* multi = as_multivalued()) return multi->docid_range_to_rowids(docs);
  return {};
}

void ColumnIndex::select_batch_in_place(std::uint32_t docid_start, std::vector<std::uint32_t>& rows) const {
  if (std::holds_alternative<Full>(*kind_)) return;
  if (const auto* optional = as_optional()) {
    OptionalIndexSelectCursor cursor(*optional);
    for (std::uint32_t& row : rows) row = cursor.select(row);
    return;
  }
  if (const auto* multi = as_multivalued()) return multi->select_batch_in_place(docid_start, rows);
  rows.clear();
}

bool ColumnIndex::has_value(std::uint32_t doc) const {
  if (std::holds_alternative<Full>(*kind_)) return true;
  if (const auto* optional = as_optional()) return doc / kElementsPerBlock < optional->num_blocks() && optional->contains(doc);
  if (const auto* multi = as_multivalued()) return multi->has_value(doc);
  return false;
}

IoResult<void> serialize_multivalued_index(const SerializableMultivalueIndex& index, Write& output) {
  CountingWriter counting(std::make_unique<WriteRef>(output));
  QUARN_TRY(serialize_optional_index(*index.doc_ids_with_values.non_null_row_ids, index.doc_ids_with_values.num_rows,
                                     counting));
  const auto optional_len = static_cast<std::uint32_t>(counting.written_bytes());
  static constexpr CodecType kCodecs[] = {CodecType::Bitpacked, CodecType::Linear};
  QUARN_TRY(serialize_u64_based_column_values<std::uint32_t>(*index.start_offsets, kCodecs, output));
  return serialize(optional_len, output);
}

IoResult<std::uint32_t> serialize_column_index(const SerializableColumnIndex& index, Write& output) {
  CountingWriter counting(std::make_unique<WriteRef>(output));
  const std::uint8_t code = static_cast<std::uint8_t>(index.get_cardinality());
  QUARN_TRY(counting.write_all(ByteView(&code, 1)));
  if (const auto* optional = std::get_if<SerializableOptionalIndex>(&index.kind)) {
    QUARN_TRY(serialize_optional_index(*optional->non_null_row_ids, optional->num_rows, counting));
  } else if (const auto* multi = std::get_if<SerializableMultivalueIndex>(&index.kind)) {
    QUARN_TRY(serialize_multivalued_index(*multi, counting));
  }
  return static_cast<std::uint32_t>(counting.written_bytes());
}

IoResult<MultiValueIndex> open_multivalued_index(OwnedBytes bytes, FormatVersion format_version) {
  if (format_version == FormatVersion::V1) {
    auto start_index = QUARN_TRY(load_u64_based_column_values<std::uint32_t>(std::move(bytes)));
    return MultiValueIndex::legacy(std::move(start_index));
  }
  if (bytes.len() < 4) {
    return invalid_data(fmt::format("multivalued index of {} bytes is shorter than its 4-byte length", bytes.len()));
  }
  const std::size_t before_len = bytes.len() - 4;
  const auto optional_len = qb::load_le<std::uint32_t>(bytes.data() + before_len);
  if (optional_len > before_len) {
    return invalid_data(fmt::format("multivalued index: its documents index of {} bytes exceeds the {} bytes before it",
                                    optional_len, before_len));
  }
  auto docs = QUARN_TRY(open_optional_index(bytes.slice({0, optional_len})));
  auto start_index = QUARN_TRY(load_u64_based_column_values<std::uint32_t>(bytes.slice({optional_len, before_len})));
  if (start_index->num_vals() != std::uint64_t{docs.num_non_nulls()} + 1) {
    return invalid_data(fmt::format("multivalued index: {} start offsets for {} documents with values",
                                    start_index->num_vals(), docs.num_non_nulls()));
  }
  return MultiValueIndex::current(std::move(docs), std::move(start_index));
}

IoResult<ColumnIndex> open_column_index(OwnedBytes bytes, FormatVersion format_version) {
  if (bytes.len() == 0) return unexpected_eof(std::string(kColumnIndexEmptyBuffer));
  const std::uint8_t code = bytes[0];
  bytes.advance(1);
  switch (code) {
    case 0:
      return ColumnIndex::full();
    case 1: {
      auto optional = QUARN_TRY(open_optional_index(std::move(bytes)));
      return ColumnIndex::optional(std::move(optional));
    }
    case 2: {
      auto multi = QUARN_TRY(open_multivalued_index(std::move(bytes), format_version));
      return ColumnIndex::multivalued(std::move(multi));
    }
    default:
      return std::unexpected(invalid_data_error());
  }
}

}  // namespace orvane
