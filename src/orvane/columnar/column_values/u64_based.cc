#include "orvane/columnar/column_values/u64_based.h"

#include <memory>
#include <optional>
#include <vector>

#include "base/try.h"
#include "orvane/columnar/column_values/bitpacked.h"
#include "orvane/columnar/column_values/blockwise_linear.h"
#include "orvane/columnar/column_values/linear.h"
#include "orvane/columnar/column_values/monotonic_mapping.h"
#include "orvane/columnar/column_values/monotonic_mapping_column.h"

namespace orvane {

namespace {

template <typename T>
BoxedIter<std::uint64_t> codes_of(const Iterable<T>& values) {
  return map_iter<std::uint64_t, T>(values.boxed_iter(), [](const T& value) { return to_u64(value); });
}

template <typename T, typename Codec>
IoResult<SharedColumnValues<T>> load_wrapped(OwnedBytes bytes) {
  using Reader = typename Codec::Reader;
  Reader reader = QUARN_TRY(Codec::load(std::move(bytes)));
  using Mapping = StrictlyMonotonicMappingInverter<StrictlyMonotonicMappingToInternal<T>>;
  return std::make_shared<const MonotonicMappingColumn<Reader, Mapping, std::uint64_t>>(std::move(reader));
}

}  // namespace

template <typename T>
IoResult<void> serialize_u64_based_column_values(const Iterable<T>& values, std::span<const CodecType> codecs,
                                                 Write& output) {
  std::vector<std::pair<CodecType, std::unique_ptr<ColumnCodecEstimator>>> estimators;
  for (CodecType codec : codecs) estimators.emplace_back(codec, estimator(codec));
  StatsCollector collector;
  {
    BoxedIter<std::uint64_t> first_pass = codes_of(values);
    while (const std::optional<std::uint64_t> code = first_pass->next()) {
      collector.collect(*code);
      for (auto& entry : estimators) entry.second->collect(*code);
    }
  }
  for (auto& entry : estimators) entry.second->finalize();
  const ColumnStats stats = collector.stats();
  const std::pair<CodecType, std::unique_ptr<ColumnCodecEstimator>>* best = nullptr;
  std::uint64_t best_size = 0;
  for (const auto& entry : estimators) {
    const std::optional<std::uint64_t> size = entry.second->estimate(stats);
    // Strictly smaller: the earlier candidate wins ties.
    if (size && (best == nullptr || *size < best_size)) {
      best = &entry;
      best_size = *size;
    }
  }
  if (best == nullptr) return invalid_data(std::string(kNoApplicableCodec));
  const auto code = static_cast<std::uint8_t>(best->first);
  QUARN_TRY(output.write_all(ByteView(&code, 1)));
  BoxedIter<std::uint64_t> second_pass = codes_of(values);
  return best->second->serialize(stats, *second_pass, output);
}

template <typename T>
IoResult<SharedColumnValues<T>> load_u64_based_column_values(OwnedBytes bytes) {
  const std::optional<CodecType> codec =
      bytes.len() == 0 ? std::nullopt : codec_type_from_code(bytes[0]);
  if (!codec) return invalid_data(std::string(kFailedToReadCodecType));
  bytes.advance(1);
  switch (*codec) {
    case CodecType::Bitpacked:
      return load_wrapped<T, BitpackedCodec>(std::move(bytes));
    case CodecType::Linear:
      return load_wrapped<T, LinearCodec>(std::move(bytes));
    case CodecType::BlockwiseLinear:
      return load_wrapped<T, BlockwiseLinearCodec>(std::move(bytes));
  }
  return invalid_data(std::string(kFailedToReadCodecType));
}

template IoResult<void> serialize_u64_based_column_values<std::uint64_t>(const Iterable<std::uint64_t>&,
                                                                         std::span<const CodecType>, Write&);
template IoResult<void> serialize_u64_based_column_values<std::uint32_t>(const Iterable<std::uint32_t>&,
                                                                         std::span<const CodecType>, Write&);

template IoResult<SharedColumnValues<std::uint64_t>> load_u64_based_column_values<std::uint64_t>(OwnedBytes);
template IoResult<SharedColumnValues<std::int64_t>> load_u64_based_column_values<std::int64_t>(OwnedBytes);
template IoResult<SharedColumnValues<double>> load_u64_based_column_values<double>(OwnedBytes);
template IoResult<SharedColumnValues<bool>> load_u64_based_column_values<bool>(OwnedBytes);
template IoResult<SharedColumnValues<DateTime>> load_u64_based_column_values<DateTime>(OwnedBytes);
template IoResult<SharedColumnValues<std::uint32_t>> load_u64_based_column_values<std::uint32_t>(OwnedBytes);

}  // namespace orvane
