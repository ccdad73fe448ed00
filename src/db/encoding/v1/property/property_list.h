// The stored form of property lists and of single values.
//
// A property list is one archive: for each property its name text (when
// longer than 8 bytes) and its value's out-of-line data; then 24-byte
// property records (name form, 16-byte value record); then an 8-byte root
// (pointer to the first record, count). An empty list is stored as zero
// bytes. Objects are stored as B-trees of up to 5 entries per node.
#pragma once

#include <expected>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"
#include "db/encoding/v1/property/property_value.h"

namespace quarn::db::encoding::v1 {

// Nesting of values and map nodes a reader follows before it gives up.
inline constexpr int kMaxArchiveDepth = 512;

// Fails with PropertySerialization only when a text reaches 2^30 bytes, the
// archive outgrows 32-bit offsets, or a value nests deeper than a reader
// follows (kMaxArchiveDepth), so nothing is stored that cannot be read back.
std::expected<base::Bytes, EncodingError> encode_properties(const std::vector<Property>& properties);
std::expected<std::vector<Property>, EncodingError> decode_properties(base::ByteView bytes);

// A single value as the archive's root: its out-of-line data, padding to 8,
// then its 16-byte value record as the last 16 bytes.
std::expected<base::Bytes, EncodingError> encode_value_archive(const PropertyValue& value);

}  // namespace quarn::db::encoding::v1
