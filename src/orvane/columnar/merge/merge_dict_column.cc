#include "orvane/columnar/merge/merge_dict_column.h"

#include <fmt/format.h>

#include "base/try.h"
#include "orvane/columnar/column/serialize.h"
#include "orvane/common/binary.h"
#include "orvane/sstable/streamer.h"
#include "orvane/sstable/term_merger.h"
#include "orvane/sstable/writer.h"

namespace orvane {
namespace {

using VoidStreamer = sstable::Streamer<sstable::VoidValueReader>;

}  // namespace

IoResult<void> check_bytes_column(const BytesColumn& column, std::uint32_t num_rows) {
  const ColumnValues<std::uint64_t>& ords = *column.term_ord_column.values;
  if (ords.num_vals() > 0 && ords.max_value() >= column.num_terms()) {
    return invalid_data(
        fmt::format("term ordinal {} past a dictionary of {} terms", ords.max_value(), column.num_terms()));
  }
  if (column.term_ord_column.get_cardinality() == Cardinality::Full && !column.term_ord_column.index.is_empty() &&
      ords.num_vals() < num_rows) {
    return invalid_data(fmt::format("full column of {} values for {} rows", ords.num_vals(), num_rows));
  }
  return {};
}

BitSet compute_term_bitset(const BytesColumn& column, const ReadOnlyBitSet& alive, std::uint32_t num_rows) {
  BitSet terms = BitSet::with_max_value(static_cast<std::uint32_t>(column.num_terms()));
  const Column<std::uint64_t>& ords = column.term_ord_column;
  const std::uint32_t end = std::min(alive.max_value(), num_rows);
  for (std::uint32_t row = 0; row < end; ++row) {
    if (!alive.contains(row)) continue;
    const RowRange positions = ords.index.value_row_ids(row);
    for (std::uint32_t pos = positions.start; pos < positions.end; ++pos) {
      terms.insert(static_cast<std::uint32_t>(ords.values->get_val(pos)));
    }
  }
  return terms;
}

IoResult<void> merge_bytes_or_str_column(const MergedColumnIndex& index,
                                         std::span<const std::optional<BytesColumn>> columns,
                                         std::span<const SourceIndex> sources, const MergeRowOrder& order,
                                         Write& output) {
  TermOrdinalMapping mapping;
  std::vector<VoidStreamer> streams;
  std::vector<std::size_t> stream_segment;  // stream position -> source
  for (std::size_t s = 0; s < columns.size(); ++s) {
    if (!columns[s]) {
      mapping.add_segment(0);
      continue;
    }
    mapping.add_segment(columns[s]->num_terms());
    VoidStreamer stream = QUARN_TRY(sstable::StreamerBuilder<sstable::VoidValueReader>(*columns[s]->dictionary).into_stream());
    streams.push_back(std::move(stream));
    stream_segment.push_back(s);
  }
  std::vector<std::optional<BitSet>> term_bitsets(columns.size());
  if (const auto* shuffle = order.shuffled()) {
    for (std::size_t s = 0; s < columns.size(); ++s) {
      if (columns[s] && shuffle->alive_bitsets[s]) {
        term_bitsets[s] = compute_term_bitset(*columns[s], *shuffle->alive_bitsets[s], sources[s].num_rows);
      }
    }
  }

  CountingWriter counting(std::make_unique<WriteRef>(output));
  sstable::Writer<sstable::VoidValueWriter> dictionary(std::make_unique<WriteRef>(counting));
  TermMergerOf<VoidStreamer> merger(std::move(streams));
  std::uint64_t next_ordinal = 0;
  while (true) {
    const bool more = QUARN_TRY(merger.advance());
    if (!more) break;
    bool survives = true;
    if (order.shuffled()) {
      survives = false;
      merger.for_each_current([&](std::size_t stream, const VoidStreamer& current) {
        const std::size_t s = stream_segment[stream];
        if (!term_bitsets[s] || term_bitsets[s]->contains(static_cast<std::uint32_t>(current.term_ord()))) {
          survives = true;
        }
      });
    }
    if (!survives) continue;
    QUARN_TRY(dictionary.insert(merger.key(), sstable::VoidValue{}));
    merger.for_each_current([&](std::size_t stream, const VoidStreamer& current) {
      std::vector<std::uint64_t>& entries = mapping.segment(stream_segment[stream]);
      if (current.term_ord() < entries.size()) entries[current.term_ord()] = next_ordinal;
    });
    ++next_ordinal;
  }
  QUARN_TRY(std::move(dictionary).finish());
  const auto dictionary_len = static_cast<std::uint32_t>(counting.written_bytes());

  auto remapped = [columns, &mapping](std::uint32_t segment, std::uint32_t row, std::uint32_t,
                                            std::vector<std::uint64_t>& out) {
    if (!columns[segment]) return;
    const Column<std::uint64_t>& ords = columns[segment]->term_ord_column;
    const std::vector<std::uint64_t>& entries = mapping.segment(segment);
    const RowRange positions = ords.index.value_row_ids(row);
    for (std::uint32_t pos = positions.start; pos < positions.end; ++pos) out.push_back(entries[ords.values->get_val(pos)]);
  };
  const MergedRowsIterable<std::uint64_t, decltype(remapped)> values(order, sources, remapped);
  QUARN_TRY(serialize_column_mappable_to_u64(index.serializable(), values, output));
  return serialize(dictionary_len, output);
}

}  // namespace orvane
