#include "db/encoding/v1/indexes/value_encoding.h"

#include <algorithm>

#include "base/siphash.h"
#include "db/encoding/v1/byte_io.h"
#include "db/encoding/v1/property/property_list.h"
#include "db/encoding/v1/utf8.h"

namespace quarn::db::encoding::v1 {

namespace {

constexpr std::uint8_t kFamilyPropertyIndex = 0x03;

std::uint64_t persistent_hash(base::ByteView text) {
  base::SipHash13 hasher;
  hasher.update(text);
  hasher.update_u8(0xFF);
  return hasher.finish();
}

base::Bytes scan_prefix(std::uint8_t kind, const NameHash* hash, const RangeIndexDirection* order,
                        const base::ByteView* value, bool end_bound) {
  std::size_t length = 2;
  if (hash != nullptr) length += hash->size();
  const bool descending = order != nullptr && *order == RangeIndexDirection::Desc;
  if (value != nullptr) length += ordered_value_length(descending, *value);
  if (end_bound) length += 9;
  std::vector<std::uint8_t> out;
  out.reserve(length);
  out.push_back(kFamilyPropertyIndex);
  out.push_back(kind);
  if (hash != nullptr) out.insert(out.end(), hash->begin(), hash->end());
  if (value != nullptr) put_ordered_value(out, descending, *value);
  if (end_bound) {
    out.insert(out.end(), 8, 0xFF);
    out.push_back(0x00);
  }
  return base::Bytes(std::move(out));
}

}  // namespace

NameHash hash_property_name(std::string_view name) {
  NameHash out;
  store_be(out.data(), static_cast<std::uint32_t>(persistent_hash(base::as_bytes(name))));
  return out;
}

ValueHash hash_property_value(base::ByteView text) {
  ValueHash out;
  store_be(out.data(), persistent_hash(text));
  return out;
}

std::size_t ordered_value_length(bool descending, base::ByteView bytes) {
  if (!descending) return bytes.size();
  return bytes.size() + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), 0)) + 2;
}

void put_ordered_value(std::vector<std::uint8_t>& out, bool descending, base::ByteView bytes) {
  if (!descending) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return;
  }
  for (const std::uint8_t x : bytes) {
    out.push_back(static_cast<std::uint8_t>(0xFF - x));
    if (x == 0x00) out.push_back(0x00);
  }
  out.push_back(0xFF);
  out.push_back(0xFE);
}

std::expected<RangeValueText, EncodingError> decode_range_value(bool descending, base::ByteView bytes,
                                                                const RangeValueMessages& messages) {
  if (!descending) {
    if (auto error = utf8_error(bytes)) return std::unexpected(EncodingError::invalid_utf8(std::move(*error)));
    return RangeValueText::borrowed(base::as_string_view(bytes));
  }
  const std::size_t n = bytes.size();
  if (n < 2 || bytes[n - 2] != 0xFF || bytes[n - 1] != 0xFE) {
    return std::unexpected(EncodingError::invalid_index_key(std::string(messages.missing_terminator)));
  }
  std::string text;
  text.reserve(n - 2);
  // An 0xFF right before the terminator meets the terminator's 0xFF and so
  // fails as an escape.
  for (std::size_t i = 0; i < n - 2; ++i) {
    const std::uint8_t b = bytes[i];
    if (b == 0xFF) {
      if (bytes[i + 1] != 0x00) {
        return std::unexpected(EncodingError::invalid_index_key(std::string(messages.invalid_escape)));
      }
      text.push_back('\0');
      ++i;
    } else {
      text.push_back(static_cast<char>(0xFF - b));
    }
  }
  if (auto error = utf8_error(base::as_bytes(text))) {
    return std::unexpected(EncodingError::invalid_utf8(std::move(*error)));
  }
  return RangeValueText::owned(std::move(text));
}

base::Bytes RangeScanValuePrefix::to_bytes() const {
  return RangeScanPrefix::for_value(*this).to_bytes();
}
base::Bytes RangeScanValuePrefix::inclusive_end_bound() const {
  return scan_prefix(node_range_kind(order), &name_hash, &order, &value, true);
}
base::Bytes GlobalEdgeRangeScanValuePrefix::to_bytes() const {
  return GlobalEdgeRangeScanPrefix::for_value(*this).to_bytes();
}
base::Bytes GlobalEdgeRangeScanValuePrefix::inclusive_end_bound() const {
  return scan_prefix(global_edge_range_kind(order), &name_hash, &order, &value, true);
}

base::Bytes RangeScanPrefix::to_bytes() const {
  return scan_prefix(node_range_kind(order_), has_hash_ ? &name_hash_ : nullptr, &order_,
                     has_value_ ? &value_ : nullptr, false);
}

base::Bytes GlobalEdgeRangeScanPrefix::to_bytes() const {
  return scan_prefix(global_edge_range_kind(p_.order_), p_.has_hash_ ? &p_.name_hash_ : nullptr, &p_.order_,
                     p_.has_value_ ? &p_.value_ : nullptr, false);
}

base::Bytes exclusive_prefix_end_bound(base::ByteView prefix) {
  std::vector<std::uint8_t> out;
  out.reserve(prefix.size() + 1);
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.push_back(0xFF);
  return base::Bytes(std::move(out));
}

std::expected<base::Bytes, EncodingError> encode_index_partition_value(const PropertyValue& value) {
  return encode_value_archive(value);
}

}  // namespace quarn::db::encoding::v1
