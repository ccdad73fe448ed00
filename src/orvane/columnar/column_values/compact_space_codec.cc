#include "orvane/columnar/column_values/compact_space_codec.h"

#include <set>

#include <fmt/format.h>

#include "base/endian.h"
#include "base/try.h"
#include "orvane/bitpacker/bit_packer.h"
#include "orvane/columnar/column_values/column_codec.h"
#include "orvane/columnar/column_values/monotonic_mapping.h"
#include "orvane/columnar/column_values/monotonic_mapping_column.h"
#include "orvane/common/binary.h"

namespace orvane {

namespace {

constexpr std::uint8_t kCompactSpaceCode = 1;
constexpr std::size_t kFooterPadding = 8;

// Reads the header and opens the decompressor over the rest.
IoResult<CompactSpaceDecompressor> open_after_header(OwnedBytes bytes) {
  quarn::base::ByteReader reader(bytes.as_slice());
  QUARN_TRY(orvane::deserialize<VInt>(reader));
  const std::uint8_t code = QUARN_TRY(orvane::deserialize<std::uint8_t>(reader));
  if (code != kCompactSpaceCode) return invalid_data(fmt::format("Unknown code `{}.`", code));
  bytes.advance(reader.position());
  return CompactSpaceDecompressor::open(std::move(bytes));
}

}  // namespace

IoResult<CompactSpaceDecompressor> CompactSpaceDecompressor::open(OwnedBytes bytes) {
  const std::size_t codes_len = QUARN_TRY(start_of_trailed_part(bytes.as_slice(), "compact space footer"));
  const std::size_t footer_len = bytes.len() - 4 - codes_len;
  quarn::base::ByteReader footer(bytes.as_slice().subspan(codes_len, footer_len));
  if (!footer.skip(kFooterPadding)) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  const VIntU128 min_value = QUARN_TRY(orvane::deserialize<VIntU128>(footer));
  const VIntU128 max_value = QUARN_TRY(orvane::deserialize<VIntU128>(footer));
  const VInt num_vals = QUARN_TRY(orvane::deserialize<VInt>(footer));
  const std::uint8_t num_bits = QUARN_TRY(orvane::deserialize<std::uint8_t>(footer));
  CompactSpace space = QUARN_TRY(CompactSpace::deserialize(footer));
  if (space.ranges().empty()) return invalid_data("compact space without ranges");
  QUARN_TRY(check_bit_width(num_bits));
  const auto rows = static_cast<std::uint32_t>(num_vals.value);
  QUARN_TRY(check_packed_len(codes_len, rows, num_bits));
  return CompactSpaceDecompressor(std::move(bytes), BitUnpacker(num_bits), min_value.value, max_value.value,
                                  std::move(space), rows);
}

void CompactSpaceDecompressor::get_row_ids_for_value_range(RangeInclusive<uint128> range, RowRange rows,
                                                           std::vector<std::uint32_t>& positions) const {
  const auto& ranges = space_.ranges();
  if (range.end < range.start || ranges.empty()) return;
  const auto low = space_.u128_to_compact(range.start);
  const auto high = space_.u128_to_compact(range.end);
  // Both bounds in one blank: no row can match.
  if (!low && !high && low.error() == high.error()) return;
  std::uint32_t low_code;
  if (low) {
    low_code = *low;
  } else if (low.error() < ranges.size()) {
    low_code = ranges[low.error()].first_code;  // the first value after the blank
  } else {
    return;  // above every value
  }
  std::uint32_t high_code;
  if (high) {
    high_code = *high;
  } else if (high.error() > 0) {
    high_code = ranges[high.error() - 1].last_code();  // the last value before the blank
  } else {
    return;  // below every value
  }
  unpacker_.get_ids_for_value_range(low_code, high_code, rows.start, std::min(rows.end, num_vals_),
                                    data_.as_slice(), positions);
}

void CompactSpaceU64Accessor::get_row_ids_for_value_range(RangeInclusive<std::uint64_t> range, RowRange rows,
                                                          std::vector<std::uint32_t>& positions) const {
  const auto& space = decompressor_.compact_space();
  const auto code = [](std::uint64_t c) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(c, UINT32_MAX)); };
  if (range.start > range.end) return;
  decompressor_.get_row_ids_for_value_range(
      RangeInclusive<uint128>{space.value_of_code(code(range.start)), space.value_of_code(code(range.end))}, rows,
      positions);
}

std::uint64_t CompactSpaceU64Accessor::code_of(uint128 value) const {
  const auto code = decompressor_.compact_space().u128_to_compact(value);
  if (code) return *code;
  // Only for a footer whose bounds lie outside its ranges: the nearest code.
  const auto& ranges = decompressor_.compact_space().ranges();
  return code.error() < ranges.size() ? ranges[code.error()].first_code : ranges.back().last_code();
}

std::uint64_t CompactSpaceU64Accessor::min_value() const { return code_of(decompressor_.min_value()); }
std::uint64_t CompactSpaceU64Accessor::max_value() const { return code_of(decompressor_.max_value()); }

IoResult<void> serialize_column_values_u128(const Iterable<Ipv6Addr>& values, Write& output) {
  std::set<uint128> distinct;
  std::uint32_t num_rows = 0;
  {
    BoxedIter<Ipv6Addr> pass = values.boxed_iter();
    while (const std::optional<Ipv6Addr> value = pass->next()) {
      distinct.insert(StrictlyMonotonicMappingToInternal<Ipv6Addr>::apply(*value));
      ++num_rows;
    }
  }
  const std::vector<uint128> sorted(distinct.begin(), distinct.end());
  const CompactSpace space = get_compact_space(sorted, num_rows, kCostPerBlankInBits);
  const uint128 total_codes = space.total_codes();
  if (total_codes > UINT32_MAX) {
    return invalid_data(fmt::format("compact space needs {} bits, more than 32", num_bits_u128(total_codes)));
  }
  const uint128 min = sorted.empty() ? 0 : sorted.front();
  const uint128 max = sorted.empty() ? 0 : sorted.back();
  const auto highest_code = space.u128_to_compact(max);
  if (!highest_code) return invalid_data(std::string(kCouldNotConvertToCompactSpace));
  const auto num_bits = static_cast<std::uint8_t>(32 - std::countl_zero(*highest_code));

  QUARN_TRY(orvane::serialize(VInt{num_rows}, output));
  QUARN_TRY(orvane::serialize(kCompactSpaceCode, output));
  BitPacker packer;
  {
    BoxedIter<Ipv6Addr> pass = values.boxed_iter();
    while (const std::optional<Ipv6Addr> value = pass->next()) {
      const auto code = space.u128_to_compact(StrictlyMonotonicMappingToInternal<Ipv6Addr>::apply(*value));
      if (!code) return invalid_data(std::string(kCouldNotConvertToCompactSpace));
      QUARN_TRY(packer.write(*code, num_bits, output));
    }
  }
  QUARN_TRY(packer.close(output));

  VecWriter footer;
  const std::uint8_t padding[kFooterPadding] = {};
  QUARN_TRY(footer.write_all(ByteView(padding, kFooterPadding)));
  QUARN_TRY(orvane::serialize(VIntU128{min}, footer));
  QUARN_TRY(orvane::serialize(VIntU128{max}, footer));
  QUARN_TRY(orvane::serialize(VInt{num_rows}, footer));
  QUARN_TRY(orvane::serialize(num_bits, footer));
  QUARN_TRY(space.serialize(footer));
  QUARN_TRY(output.write_all(footer.bytes()));
  return orvane::serialize(static_cast<std::uint32_t>(footer.bytes().size()), output);
}

IoResult<SharedColumnValues<Ipv6Addr>> open_u128_mapped(OwnedBytes bytes) {
  CompactSpaceDecompressor decompressor = QUARN_TRY(open_after_header(std::move(bytes)));
  using Mapping = StrictlyMonotonicMappingInverter<StrictlyMonotonicMappingToInternal<Ipv6Addr>>;
  return std::make_shared<const MonotonicMappingColumn<CompactSpaceDecompressor, Mapping, uint128>>(
      std::move(decompressor));
}

IoResult<SharedColumnValues<std::uint64_t>> open_u128_as_compact_u64(OwnedBytes bytes) {
  CompactSpaceDecompressor decompressor = QUARN_TRY(open_after_header(std::move(bytes)));
  return std::make_shared<const CompactSpaceU64Accessor>(std::move(decompressor));
}

}  // namespace orvane
