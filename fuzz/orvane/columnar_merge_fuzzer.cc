// The columnar merge over fuzz-chosen sources and alive sets, compared with
// the model: every merged row holds the values of the source row it came
// from, stacked and shuffled alike. A fuzz-chosen extra row address that
// names no source row must be refused as invalid data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "columnar/columnar/column_text.h"
#include "orvane/columnar/columnar/columnar_writer.h"
#include "orvane/columnar/merge/merge_columnar.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::vector<std::string>>;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct Op {
  std::uint32_t row;
  std::uint8_t column;
  std::uint8_t value;
};

Bytes write_source(std::uint32_t rows, std::vector<Op> ops) {
  std::ranges::stable_sort(ops, {}, &Op::row);
  orvane::ColumnarWriter writer;
  const char* names[] = {"a", "a", "b", "c", "d", "e"};
  for (const Op& op : ops) {
    const std::string name = names[op.column];
    switch (op.column) {
      case 0:
        (void)writer.record_numerical(op.row, name, orvane::NumericalValue{std::int64_t{op.value} - 100});
        break;
      case 1:
        (void)writer.record_numerical(op.row, name, orvane::NumericalValue{std::uint64_t{op.value} << 56});
        break;
      case 2:
        writer.record_str(op.row, name, std::string(1 + op.value % 3, static_cast<char>('a' + op.value % 7)));
        break;
      case 3:
        writer.record_bool(op.row, name, op.value % 2 == 0);
        break;
      case 4:
        writer.record_bytes(op.row, name, Bytes{op.value});
        break;
      default:
        (void)writer.record_numerical(op.row, name, orvane::NumericalValue{op.value / 4.0});
        break;
    }
  }
  orvane::VecWriter out;
  if (!writer.serialize(rows, out)) __builtin_trap();
  return out.take();
}

std::map<std::pair<std::string, orvane::ColumnType>, Rows> columns_of(const orvane::ColumnarReader& reader) {
  std::map<std::pair<std::string, orvane::ColumnType>, Rows> columns;
  const auto listed = reader.iter_columns();
  if (!listed) __builtin_trap();
  for (const auto& [name, handle] : *listed) {
    const auto column = handle.open();
    if (!column) __builtin_trap();
    columns[{name, handle.column_type()}] = orvane::columnar_test::rows_as_text(*column, reader.num_docs());
  }
  return columns;
}

// The values of `name` at `row` in any column of the source (numbers may
// change type in the merge, so the name is what counts), or none.
std::vector<std::string> model_values(const std::map<std::pair<std::string, orvane::ColumnType>, Rows>& source,
                                      const std::string& name, orvane::ColumnType merged_type, std::uint32_t row) {
  const bool numerical = orvane::numerical_type_of(merged_type).has_value();
  for (const auto& [key, rows] : source) {
    if (key.first != name) continue;
    if (numerical != orvane::numerical_type_of(key.second).has_value()) continue;
    if (!numerical && key.second != merged_type) continue;
    return rows[row];
  }
  return {};
}

// Numbers compare by value: a merge may turn I64 or U64 values into F64.
bool same_values(const std::vector<std::string>& merged, const std::vector<std::string>& model, bool numerical) {
  if (!numerical || merged.size() != model.size()) return merged == model;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (std::stod(merged[i]) != std::stod(model[i])) return false;
  }
  return true;
}

orvane::ReadOnlyBitSet alive_set(std::uint32_t rows, std::uint8_t mask) {
  orvane::BitSet bits = orvane::BitSet::with_max_value(rows);
  for (std::uint32_t r = 0; r < rows; ++r) {
    if ((mask >> r) & 1) bits.insert(r);
  }
  orvane::VecWriter out;
  if (!bits.serialize(out)) __builtin_trap();
  return orvane::ReadOnlyBitSet::open(orvane::OwnedBytes(out.take())).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const std::size_t num_sources = 1 + input.next() % 3;
  std::vector<Bytes> files;
  std::vector<std::uint32_t> rows_of;
  for (std::size_t s = 0; s < num_sources; ++s) {
    const std::uint32_t rows = input.next() % 8;
    const std::size_t num_ops = input.next() % 16;
    std::vector<Op> ops;
    for (std::size_t i = 0; i < num_ops; ++i) {
      const Op op{rows == 0 ? 0 : input.next() % rows, static_cast<std::uint8_t>(input.next() % 6), input.next()};
      if (rows > 0) ops.push_back(op);
    }
    files.push_back(write_source(rows, std::move(ops)));
    rows_of.push_back(rows);
  }
  std::vector<orvane::ColumnarReader> readers;
  for (const Bytes& file : files) readers.push_back(orvane::ColumnarReader::open_inner(orvane::FileSlice(file)).value());
  std::vector<const orvane::ColumnarReader*> pointers;
  std::vector<std::map<std::pair<std::string, orvane::ColumnType>, Rows>> model;
  for (const orvane::ColumnarReader& reader : readers) {
    pointers.push_back(&reader);
    model.push_back(columns_of(reader));
  }

  orvane::ShuffleMergeOrder shuffle;
  std::vector<std::pair<std::size_t, std::uint32_t>> kept_shuffled;
  for (std::size_t s = 0; s < num_sources; ++s) {
    const std::uint8_t mask = input.next();
    const bool all_alive = input.next() % 3 == 0;
    if (all_alive) {
      shuffle.alive_bitsets.emplace_back();
    } else {
      shuffle.alive_bitsets.push_back(alive_set(rows_of[s], mask));
    }
    for (std::uint32_t r = 0; r < rows_of[s]; ++r) {
      if (all_alive || ((mask >> r) & 1)) {
        shuffle.new_row_id_to_old_row_id.push_back({static_cast<std::uint32_t>(s), r});
        kept_shuffled.emplace_back(s, r);
      }
    }
  }
  const std::uint8_t extra = input.next();
  if (extra & 0x80) {
    const orvane::RowAddr addr{static_cast<std::uint32_t>(extra & 3), static_cast<std::uint32_t>((extra >> 2) & 15)};
    shuffle.new_row_id_to_old_row_id.push_back(addr);
    kept_shuffled.emplace_back(addr.segment_ord, addr.row_id);
  }

  std::vector<std::pair<std::size_t, std::uint32_t>> kept_stacked;
  for (std::size_t s = 0; s < num_sources; ++s) {
    for (std::uint32_t r = 0; r < rows_of[s]; ++r) kept_stacked.emplace_back(s, r);
  }

  for (const bool stacked : {true, false}) {
    orvane::MergeRowOrder order = stacked ? orvane::MergeRowOrder{orvane::StackMergeOrder::stack(pointers)}
                                          : orvane::MergeRowOrder{shuffle};
    const auto& kept = stacked ? kept_stacked : kept_shuffled;
    const bool valid = std::ranges::all_of(
        kept, [&](const auto& addr) { return addr.first < num_sources && addr.second < rows_of[addr.first]; });
    orvane::VecWriter out;
    const auto merged = orvane::merge_columnar(pointers, {}, std::move(order), out);
    if (!valid) {
      if (merged || merged.error().kind() != orvane::IoErrorKind::InvalidData) __builtin_trap();
      continue;
    }
    if (!merged) {
      // Only the empty-message coercion failure is allowed: never here, as
      // no column is required.
      __builtin_trap();
    }
    const Bytes bytes = out.take();
    const auto reader = orvane::ColumnarReader::open_inner(orvane::FileSlice(bytes));
    if (!reader || reader->num_docs() != kept.size()) __builtin_trap();
    for (const auto& [key, rows] : columns_of(*reader)) {
      for (std::size_t n = 0; n < kept.size(); ++n) {
        const auto [s, r] = kept[n];
        const bool numerical = orvane::numerical_type_of(key.second).has_value();
        if (!same_values(rows[n], model_values(model[s], key.first, key.second, r), numerical)) __builtin_trap();
      }
    }
  }
  return 0;
}
