// Writing and opening blocks of u64-coded column values.
//
// `serialize_u64_based_column_values` writes the values' codes with the
// cheapest of the candidate codecs (two passes over `values`, which must
// yield the same values both times). `load_u64_based_column_values` reads
// the codec byte, opens the codec's reader and shows it as a ColumnValues of
// T through the value code of T.
//
// Thread-safety: stateless functions; the readers are immutable.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "orvane/columnar/column_values/column_codec.h"
#include "orvane/columnar/column_values/iterable.h"
#include "orvane/common/date_time.h"
#include "orvane/common/owned_bytes.h"

namespace orvane {

inline constexpr std::string_view kNoApplicableCodec = "No available applicable codec.";
inline constexpr std::string_view kFailedToReadCodecType = "Failed to read codec type";

// T is u64 or u32.
template <typename T>
IoResult<void> serialize_u64_based_column_values(const Iterable<T>& values, std::span<const CodecType> codecs,
                                                 Write& output);

// T is u64, i64, f64, bool, DateTime or u32.
template <typename T>
IoResult<SharedColumnValues<T>> load_u64_based_column_values(OwnedBytes bytes);

}  // namespace orvane
