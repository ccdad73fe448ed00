#include "orvane/columnar/columnar/columnar_writer.h"

#include <algorithm>

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/columnar/column/serialize.h"
#include "orvane/columnar/column_values/compact_space_codec.h"
#include "orvane/columnar/column_values/monotonic_mapping.h"
#include "orvane/columnar/columnar/format.h"
#include "orvane/common/binary.h"

namespace orvane {

namespace qb = quarn::base;

namespace {

qb::ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A value's code in a column of numerical type `type`.
std::uint64_t code_of(const NumericalValue& value, NumericalType type) {
  switch (type) {
    case NumericalType::I64:
      if (const auto* i = std::get_if<std::int64_t>(&value.value)) return to_u64(*i);
      if (const auto* u = std::get_if<std::uint64_t>(&value.value)) return to_u64(static_cast<std::int64_t>(*u));
      break;
    case NumericalType::U64:
      if (const auto* i = std::get_if<std::int64_t>(&value.value)) return static_cast<std::uint64_t>(*i);
      if (const auto* u = std::get_if<std::uint64_t>(&value.value)) return *u;
      break;
    case NumericalType::F64:
      return std::visit([](auto v) { return to_u64(static_cast<double>(v)); }, value.value);
  }
  qb::program_fault("an F64 value in an integer column");
}

// Decodes a column's operations (in buffers.operations) into its index
// parts and hands each value to `on_value`.
template <typename V, typename F>
void decode_operations(Cardinality cardinality, SpareBuffers& buffers, F&& on_value) {
  buffers.row_ids.clear();
  buffers.multivalued_index_builder.clear();
  qb::ByteView cursor(buffers.operations);
  while (const std::optional<ColumnOperation<V>> op = deserialize_operation<V>(cursor)) {
    if (const auto* doc = std::get_if<NewDoc>(&*op)) {
      if (cardinality == Cardinality::Optional) buffers.row_ids.push_back(doc->row);
      if (cardinality == Cardinality::Multivalued) buffers.multivalued_index_builder.record_row(doc->row);
      continue;
    }
    if (cardinality == Cardinality::Multivalued) buffers.multivalued_index_builder.record_value();
    on_value(std::get<V>(*op));
  }
  if (cardinality == Cardinality::Multivalued) buffers.multivalued_index_builder.finish();
}

// The index to write; the iterables view the spare buffers.
struct IndexInput {
  explicit IndexInput(const SpareBuffers& buffers)
      : optional_rows(buffers.row_ids),
        multivalued_rows(buffers.multivalued_index_builder.rows_with_values()),
        start_offsets(buffers.multivalued_index_builder.start_offsets()) {}
  IndexInput(const IndexInput&) = delete;

  SerializableColumnIndex index(Cardinality cardinality, std::uint32_t num_rows) const {
    switch (cardinality) {
      case Cardinality::Full:
        return SerializableColumnIndex::full();
      case Cardinality::Optional:
        return SerializableColumnIndex::optional({&optional_rows, num_rows});
      case Cardinality::Multivalued:
        return SerializableColumnIndex::multivalued({{&multivalued_rows, num_rows}, &start_offsets});
    }
    qb::program_fault("unknown cardinality");
  }

  U32Iterable optional_rows;
  U32Iterable multivalued_rows;
  U32Iterable start_offsets;
};

enum class MapKind { Numerical, DateTime, Bool, IpAddr, Bytes, Str };

}  // namespace

struct ColumnarWriter::ColumnToWrite {
  std::span<const std::uint8_t> name;
  ColumnType type;
  MapKind map;
  Addr value;
};

IoResult<void> ColumnarWriter::record_numerical(std::uint32_t row, std::string_view column_name,
                                                const NumericalValue& value) {
  IoResult<void> result;
  numerical_field_hash_map_.mutate_or_create<NumericalColumnWriter>(
      bytes_of(column_name), [&](std::optional<NumericalColumnWriter> existing) {
        NumericalColumnWriter writer = existing.value_or(NumericalColumnWriter{});
        result = writer.record_numerical_value(row, value, arena_);
        return writer;
      });
  return result;
}

void ColumnarWriter::record_datetime(std::uint32_t row, std::string_view column_name, DateTime date) {
  datetime_field_hash_map_.mutate_or_create<ColumnWriter>(bytes_of(column_name), [&](std::optional<ColumnWriter> existing) {
    ColumnWriter writer = existing.value_or(ColumnWriter{});
    writer.record(row, NumericalValue::i64(date.into_timestamp_nanos()), arena_);
    return writer;
  });
}

void ColumnarWriter::record_bool(std::uint32_t row, std::string_view column_name, bool value) {
  bool_field_hash_map_.mutate_or_create<ColumnWriter>(bytes_of(column_name), [&](std::optional<ColumnWriter> existing) {
    ColumnWriter writer = existing.value_or(ColumnWriter{});
    writer.record(row, value, arena_);
    return writer;
  });
}

void ColumnarWriter::record_ip_addr(std::uint32_t row, std::string_view column_name, const Ipv6Addr& address) {
  ip_addr_field_hash_map_.mutate_or_create<ColumnWriter>(bytes_of(column_name), [&](std::optional<ColumnWriter> existing) {
    ColumnWriter writer = existing.value_or(ColumnWriter{});
    writer.record(row, address, arena_);
    return writer;
  });
}

StrOrBytesColumnWriter ColumnarWriter::new_str_or_bytes_column() {
  StrOrBytesColumnWriter writer;
  writer.dictionary_id = static_cast<std::uint32_t>(dictionaries_.size());
  dictionaries_.emplace_back();
  return writer;
}

void ColumnarWriter::record_str_or_bytes(ArenaHashMap& map, std::uint32_t row, qb::ByteView name, qb::ByteView value) {
  map.mutate_or_create<StrOrBytesColumnWriter>(name, [&](std::optional<StrOrBytesColumnWriter> existing) {
    StrOrBytesColumnWriter writer = existing ? *existing : new_str_or_bytes_column();
    const UnorderedId id = dictionaries_[writer.dictionary_id].get_or_allocate_id(value, arena_);
    writer.column_writer.record(row, id, arena_);
    return writer;
  });
}

void ColumnarWriter::record_str(std::uint32_t row, std::string_view column_name, std::string_view value) {
  record_str_or_bytes(str_field_hash_map_, row, bytes_of(column_name), bytes_of(value));
}

void ColumnarWriter::record_bytes(std::uint32_t row, std::string_view column_name, qb::ByteView value) {
  record_str_or_bytes(bytes_field_hash_map_, row, bytes_of(column_name), value);
}

void ColumnarWriter::record_column_type(std::string_view column_name, ColumnType column_type,
                                        bool sort_values_within_row) {
  const bool str_or_bytes = column_type == ColumnType::Str || column_type == ColumnType::Bytes;
  qb::check_invariant(!sort_values_within_row || str_or_bytes,
                      "sort_values_within_row is only allowed for Bytes and Str columns");
  const qb::ByteView name = bytes_of(column_name);
  auto keep = [](std::optional<ColumnWriter> existing) { return existing.value_or(ColumnWriter{}); };
  switch (column_type) {
    case ColumnType::Str:
    case ColumnType::Bytes: {
      ArenaHashMap& map = column_type == ColumnType::Str ? str_field_hash_map_ : bytes_field_hash_map_;
      map.mutate_or_create<StrOrBytesColumnWriter>(name, [&](std::optional<StrOrBytesColumnWriter> existing) {
        StrOrBytesColumnWriter writer = existing ? *existing : new_str_or_bytes_column();
        writer.sort_values_within_row = sort_values_within_row;
        return writer;
      });
      return;
    }
    case ColumnType::Bool:
      return bool_field_hash_map_.mutate_or_create<ColumnWriter>(name, keep);
    case ColumnType::DateTime:
      return datetime_field_hash_map_.mutate_or_create<ColumnWriter>(name, keep);
    case ColumnType::IpAddr:
      return ip_addr_field_hash_map_.mutate_or_create<ColumnWriter>(name, keep);
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: {
      const NumericalType type = *numerical_type_of(column_type);
      numerical_field_hash_map_.mutate_or_create<NumericalColumnWriter>(
          name, [&](std::optional<NumericalColumnWriter> existing) {
            NumericalColumnWriter writer = existing.value_or(NumericalColumnWriter{});
            writer.force_numerical_type(type);
            return writer;
          });
      return;
    }
  }
}

std::size_t ColumnarWriter::mem_usage() const {
  std::size_t total = arena_.mem_usage();
  for (const ArenaHashMap* map : {&numerical_field_hash_map_, &datetime_field_hash_map_, &bool_field_hash_map_,
                                  &ip_addr_field_hash_map_, &bytes_field_hash_map_, &str_field_hash_map_}) {
    total += map->mem_usage();
  }
  for (const DictionaryBuilder& dictionary : dictionaries_) total += dictionary.mem_usage();
  return total;
}

IoResult<void> ColumnarWriter::serialize(std::uint32_t num_rows, Write& output) {
  ColumnarSerializer serializer(output);
  std::vector<ColumnToWrite> columns;
  for (const auto& [name, addr] : numerical_field_hash_map_.iter()) {
    const auto writer = numerical_field_hash_map_.read_value<NumericalColumnWriter>(addr);
    columns.push_back({name, to_column_type(writer.compatible_numerical_types.to_numerical_type()), MapKind::Numerical, addr});
  }
  const std::pair<const ArenaHashMap*, std::pair<ColumnType, MapKind>> others[] = {
      {&bytes_field_hash_map_, {ColumnType::Bytes, MapKind::Bytes}},
      {&str_field_hash_map_, {ColumnType::Str, MapKind::Str}},
      {&bool_field_hash_map_, {ColumnType::Bool, MapKind::Bool}},
      {&ip_addr_field_hash_map_, {ColumnType::IpAddr, MapKind::IpAddr}},
      {&datetime_field_hash_map_, {ColumnType::DateTime, MapKind::DateTime}},
  };
  for (const auto& [map, kind] : others) {
    for (const auto& [name, addr] : map->iter()) columns.push_back({name, kind.first, kind.second, addr});
  }
  std::sort(columns.begin(), columns.end(), [](const ColumnToWrite& a, const ColumnToWrite& b) {
    if (std::ranges::equal(a.name, b.name)) return to_code(a.type) < to_code(b.type);
    return std::ranges::lexicographical_compare(a.name, b.name);
  });
  for (const ColumnToWrite& column : columns) {
    // Names with a NUL byte would break the directory's key order.
    if (std::ranges::find(column.name, std::uint8_t{0}) != column.name.end()) continue;
    ColumnSerializer column_serializer = serializer.start_column(column.name, column.type);
    QUARN_TRY(serialize_column(column, num_rows, column_serializer));
    QUARN_TRY(column_serializer.finalize());
  }
  return std::move(serializer).finalize(num_rows);
}

IoResult<void> ColumnarWriter::serialize_column(const ColumnToWrite& column, std::uint32_t num_rows, Write& output) {
  SpareBuffers& buffers = buffers_;
  buffers.u64_values.clear();
  buffers.ip_addr_values.clear();
  // The iterables view the buffers as they are once a column is decoded.
  auto write_u64_region = [&](Cardinality cardinality) {
    const IndexInput index_input(buffers);
    return serialize_column_mappable_to_u64(index_input.index(cardinality, num_rows), U64Iterable(buffers.u64_values),
                                            output);
  };
  switch (column.map) {
    case MapKind::Numerical:
    case MapKind::DateTime: {
      ColumnWriter writer;
      NumericalType type = NumericalType::I64;
      if (column.map == MapKind::Numerical) {
        const auto numerical = numerical_field_hash_map_.read_value<NumericalColumnWriter>(column.value);
        writer = numerical.column_writer;
        type = numerical.compatible_numerical_types.to_numerical_type();
      } else {
        writer = datetime_field_hash_map_.read_value<ColumnWriter>(column.value);
      }
      const Cardinality cardinality = writer.get_cardinality(num_rows);
      writer.operation_bytes(arena_, buffers.operations);
      decode_operations<NumericalValue>(cardinality, buffers, [&](const NumericalValue& value) {
        buffers.u64_values.push_back(code_of(value, type));
      });
      return write_u64_region(cardinality);
    }
    case MapKind::Bool: {
      const auto writer = bool_field_hash_map_.read_value<ColumnWriter>(column.value);
      const Cardinality cardinality = writer.get_cardinality(num_rows);
      writer.operation_bytes(arena_, buffers.operations);
      decode_operations<bool>(cardinality, buffers, [&](bool value) { buffers.u64_values.push_back(value ? 1 : 0); });
      return write_u64_region(cardinality);
    }
    case MapKind::IpAddr: {
      const auto writer = ip_addr_field_hash_map_.read_value<ColumnWriter>(column.value);
      const Cardinality cardinality = writer.get_cardinality(num_rows);
      writer.operation_bytes(arena_, buffers.operations);
      decode_operations<Ipv6Addr>(cardinality, buffers,
                                  [&](const Ipv6Addr& value) { buffers.ip_addr_values.push_back(value); });
      const IndexInput index_input(buffers);
      const std::uint32_t index_len = QUARN_TRY(serialize_column_index(index_input.index(cardinality, num_rows), output));
      QUARN_TRY(serialize_column_values_u128(Ipv6Iterable(buffers.ip_addr_values), output));
      return orvane::serialize(index_len, output);
    }
    case MapKind::Bytes:
    case MapKind::Str: {
      const ArenaHashMap& map = column.map == MapKind::Str ? str_field_hash_map_ : bytes_field_hash_map_;
      const auto writer = map.read_value<StrOrBytesColumnWriter>(column.value);
      CountingWriter counting(std::make_unique<WriteRef>(output));
      const std::vector<std::uint32_t> ordinals =
          QUARN_TRY(dictionaries_[writer.dictionary_id].serialize(arena_, counting));
      const auto dictionary_len = static_cast<std::uint32_t>(counting.written_bytes());
      const Cardinality cardinality = writer.column_writer.get_cardinality(num_rows);
      writer.column_writer.operation_bytes(arena_, buffers.operations);
      decode_operations<UnorderedId>(cardinality, buffers, [&](UnorderedId id) {
        qb::check_invariant(id.id < ordinals.size(), "an unordered id outside its dictionary");
        buffers.u64_values.push_back(ordinals[id.id]);
      });
      if (cardinality == Cardinality::Multivalued && writer.sort_values_within_row) {
        const std::vector<std::uint32_t>& starts = buffers.multivalued_index_builder.start_offsets();
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
          std::sort(buffers.u64_values.begin() + starts[i], buffers.u64_values.begin() + starts[i + 1]);
        }
      }
      QUARN_TRY(write_u64_region(cardinality));
      return orvane::serialize(dictionary_len, output);
    }
  }
  qb::program_fault("unknown column map");
}

}  // namespace orvane
