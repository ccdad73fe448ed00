// Column regions: writing one from values in memory and opening each kind
// into a typed column.
//
// | column types                  | region, in order                          |
// |-------------------------------|-------------------------------------------|
// | I64, U64, F64, Bool, DateTime | column index; u64 column values; u32 n    |
// | IpAddr                        | column index; compact u128 values; u32 n  |
// | Bytes, Str                    | keys-only term table; a region of the     |
// |                               | first form holding ordinals; u32 d        |
//
// n is the column index's length (code byte included), d the table's. The
// openers check both lengths, and refuse an optional column whose non-null
// rows, or a multivalued one whose last start offset, differ from the number
// of values: a value row then never passes the values.
//
// Thread-safety: stateless functions; the columns are immutable.
#pragma once

#include <cstdint>
#include <span>

#include "orvane/columnar/column/column.h"
#include "orvane/columnar/column/dictionary_encoded.h"
#include "orvane/columnar/column_index/column_index.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/schema/ip_addr.h"

namespace orvane {

// The index, the values with the bitpacked or blockwise-linear codec, the
// index length.
IoResult<void> serialize_column_mappable_to_u64(const SerializableColumnIndex& index,
                                                const Iterable<std::uint64_t>& values, Write& output);

// T is u64, i64, f64, bool or DateTime.
template <typename T>
IoResult<Column<T>> open_column_u64(OwnedBytes bytes, FormatVersion format_version);
IoResult<Column<Ipv6Addr>> open_column_u128(OwnedBytes bytes, FormatVersion format_version);
IoResult<Column<std::uint64_t>> open_column_u128_as_compact_u64(OwnedBytes bytes, FormatVersion format_version);
IoResult<BytesColumn> open_column_bytes(OwnedBytes bytes, FormatVersion format_version);

}  // namespace orvane
