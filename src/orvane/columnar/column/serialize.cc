#include "orvane/columnar/column/serialize.h"

#include <fmt/format.h>

#include "base/endian.h"
#include "base/try.h"
#include "orvane/columnar/column_values/compact_space_codec.h"
#include "orvane/columnar/column_values/u64_based.h"
#include "orvane/common/binary.h"

namespace orvane {

namespace {

// A region that ends with the u32 length of its leading part: (the leading
// part, the bytes between it and the length).
IoResult<std::pair<OwnedBytes, OwnedBytes>> split_leading_part(const OwnedBytes& bytes, std::string_view part) {
  if (bytes.len() < 4) {
    return invalid_data(fmt::format("column region of {} bytes is shorter than its {} length", bytes.len(), part));
  }
  const std::size_t before = bytes.len() - 4;
  const auto len = quarn::base::load_le<std::uint32_t>(bytes.data() + before);
  if (len > before) {
    return invalid_data(fmt::format("{} of {} bytes exceeds the {} bytes before its length", part, len, before));
  }
  return std::pair(bytes.slice({0, len}), bytes.slice({len, before}));
}

// A value row read from the index must stay below the number of values.
IoResult<void> check_index_fits_values(const ColumnIndex& index, std::uint32_t num_vals) {
  if (const auto* optional = index.as_optional(); optional != nullptr && optional->num_non_nulls() != num_vals) {
    return invalid_data(
        fmt::format("optional column has {} non-null rows but {} values", optional->num_non_nulls(), num_vals));
  }
  if (const auto* multi = index.as_multivalued(); multi != nullptr && multi->total_num_values() != num_vals) {
    return invalid_data(
        fmt::format("multivalued column ends at value row {} but has {} values", multi->total_num_values(), num_vals));
  }
  return {};
}

template <typename T, typename Load>
IoResult<Column<T>> open_with(OwnedBytes bytes, FormatVersion format_version, Load load) {
  auto [index_bytes, value_bytes] = QUARN_TRY(split_leading_part(bytes, "column index"));
  auto index = QUARN_TRY(open_column_index(std::move(index_bytes), format_version));
  SharedColumnValues<T> values = QUARN_TRY(load(std::move(value_bytes)));
  QUARN_TRY(check_index_fits_values(index, values->num_vals()));
  return Column<T>{std::move(index), std::move(values)};
}

}  // namespace

IoResult<void> serialize_column_mappable_to_u64(const SerializableColumnIndex& index,
                                                const Iterable<std::uint64_t>& values, Write& output) {
  const std::uint32_t index_len = QUARN_TRY(serialize_column_index(index, output));
  static constexpr CodecType kCodecs[] = {CodecType::Bitpacked, CodecType::BlockwiseLinear};
  QUARN_TRY(serialize_u64_based_column_values<std::uint64_t>(values, kCodecs, output));
  return serialize(index_len, output);
}

template <typename T>
IoResult<Column<T>> open_column_u64(OwnedBytes bytes, FormatVersion format_version) {
  return open_with<T>(std::move(bytes), format_version,
                      [](OwnedBytes values) { return load_u64_based_column_values<T>(std::move(values)); });
}

IoResult<Column<Ipv6Addr>> open_column_u128(OwnedBytes bytes, FormatVersion format_version) {
  return open_with<Ipv6Addr>(std::move(bytes), format_version,
                             [](OwnedBytes values) { return open_u128_mapped(std::move(values)); });
}

IoResult<Column<std::uint64_t>> open_column_u128_as_compact_u64(OwnedBytes bytes, FormatVersion format_version) {
  return open_with<std::uint64_t>(std::move(bytes), format_version,
                                  [](OwnedBytes values) { return open_u128_as_compact_u64(std::move(values)); });
}

IoResult<BytesColumn> open_column_bytes(OwnedBytes bytes, FormatVersion format_version) {
  auto [dictionary_bytes, ords_bytes] = QUARN_TRY(split_leading_part(bytes, "term dictionary"));
  auto dictionary = QUARN_TRY(TermDictionary::from_bytes(std::move(dictionary_bytes)));
  auto ords = QUARN_TRY(open_column_u64<std::uint64_t>(std::move(ords_bytes), format_version));
  return BytesColumn{std::make_shared<const TermDictionary>(std::move(dictionary)), std::move(ords)};
}

template IoResult<Column<std::uint64_t>> open_column_u64<std::uint64_t>(OwnedBytes, FormatVersion);
template IoResult<Column<std::int64_t>> open_column_u64<std::int64_t>(OwnedBytes, FormatVersion);
template IoResult<Column<double>> open_column_u64<double>(OwnedBytes, FormatVersion);
template IoResult<Column<bool>> open_column_u64<bool>(OwnedBytes, FormatVersion);
template IoResult<Column<DateTime>> open_column_u64<DateTime>(OwnedBytes, FormatVersion);

}  // namespace orvane
