#include "orvane/columnar/columnar/column_writers.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/sstable/value.h"
#include "orvane/sstable/writer.h"

namespace orvane {

namespace qb = quarn::base;

bool CompatibleNumericalTypes::is_type_accepted(NumericalType type) const {
  if (forced) return type == forced_type;
  switch (type) {
    case NumericalType::I64:
      return all_values_within_i64_range;
    case NumericalType::U64:
      return all_values_within_u64_range;
    case NumericalType::F64:
      return true;
  }
  return false;
}

NumericalType CompatibleNumericalTypes::to_numerical_type() const {
  if (forced) return forced_type;
  if (all_values_within_i64_range) return NumericalType::I64;
  if (all_values_within_u64_range) return NumericalType::U64;
  return NumericalType::F64;
}

void CompatibleNumericalTypes::accept_value(const NumericalValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value.value)) {
    if (*i < 0) all_values_within_u64_range = false;
  } else if (const auto* u = std::get_if<std::uint64_t>(&value.value)) {
    // The largest i64 itself clears the flag, although it would fit.
    if (*u >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) all_values_within_i64_range = false;
  } else {
    all_values_within_i64_range = false;
    all_values_within_u64_range = false;
  }
}

std::string forbidden_input_type_message(NumericalType forced, const NumericalValue& received) {
  return fmt::format("Input type forbidden. This column has been forced to type {}, received {}", debug(forced),
                     received.debug());
}

IoResult<void> NumericalColumnWriter::record_numerical_value(std::uint32_t row, const NumericalValue& value,
                                                             MemoryArena& arena) {
  if (compatible_numerical_types.forced && value.numerical_type() != compatible_numerical_types.forced_type) {
    return invalid_input(forbidden_input_type_message(compatible_numerical_types.forced_type, value));
  }
  if (!compatible_numerical_types.forced) compatible_numerical_types.accept_value(value);
  column_writer.record(row, value, arena);
  return {};
}

void NumericalColumnWriter::force_numerical_type(NumericalType type) {
  qb::check_invariant(compatible_numerical_types.is_type_accepted(type),
                      "a numerical column cannot be forced to a type its values rule out");
  compatible_numerical_types.forced = true;
  compatible_numerical_types.forced_type = type;
}

UnorderedId DictionaryBuilder::get_or_allocate_id(std::span<const std::uint8_t> term, MemoryArena& arena) {
  const auto next_id = static_cast<std::uint32_t>(map_.len());
  std::uint32_t id = 0;
  map_.mutate_or_create<std::uint32_t>(term, arena, [&](std::optional<std::uint32_t> existing) {
    id = existing.value_or(next_id);
    return id;
  });
  return UnorderedId{id};
}

IoResult<std::vector<std::uint32_t>> DictionaryBuilder::serialize(const MemoryArena& arena, Write& output) const {
  std::vector<std::pair<std::span<const std::uint8_t>, std::uint32_t>> terms;
  terms.reserve(map_.len());
  for (const auto& [key, addr] : map_.iter(arena)) {
    terms.emplace_back(key, SharedArenaHashMap::read_value<std::uint32_t>(arena, addr));
  }
  std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
  });
  std::vector<std::uint32_t> ordinals(terms.size(), 0);
  sstable::Writer<sstable::VoidValueWriter> writer(std::make_unique<WriteRef>(output));
  for (std::size_t ordinal = 0; ordinal < terms.size(); ++ordinal) {
    QUARN_TRY(writer.insert(terms[ordinal].first, sstable::VoidValue{}));
    qb::check_invariant(terms[ordinal].second < ordinals.size(), "dictionary: an id outside its terms");
    ordinals[terms[ordinal].second] = static_cast<std::uint32_t>(ordinal);
  }
  QUARN_TRY(std::move(writer).finish());
  return ordinals;
}

void MultivaluedIndexBuilder::clear() {
  rows_with_values_.clear();
  start_offsets_.clear();
  current_row_ = 0;
  current_row_has_value_ = false;
  total_num_vals_ = 0;
}

void MultivaluedIndexBuilder::record_row(std::uint32_t row) {
  current_row_ = row;
  current_row_has_value_ = false;
}

void MultivaluedIndexBuilder::record_value() {
  if (!current_row_has_value_) {
    rows_with_values_.push_back(current_row_);
    start_offsets_.push_back(total_num_vals_);
    current_row_has_value_ = true;
  }
  ++total_num_vals_;
}

void MultivaluedIndexBuilder::finish() { start_offsets_.push_back(total_num_vals_); }

}  // namespace orvane
