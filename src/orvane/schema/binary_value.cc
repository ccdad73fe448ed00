#include "orvane/schema/binary_value.h"

#include <fmt/format.h>

#include <bit>

#include "orvane/schema/schema.h"
#include "orvane/schema/term.h"

namespace orvane {

IoError unexpected_entry_count(std::uint64_t expected, std::uint64_t got) {
  return IoError(IoErrorKind::Other,
                 fmt::format("Unexpected number of entries written to serializer, expected {} entries, got {} entries",
                             expected, got));
}

IoResult<void> BinaryValueSerializer::write_type_code(std::uint8_t code) {
  return BinarySerializable<std::uint8_t>::serialize(code, *writer_);
}

IoResult<void> BinaryValueSerializer::serialize_str(std::string_view text) {
  if (auto r = write_type_code(binary_code::kText); !r) return r;
  return BinarySerializable<std::string_view>::serialize(text, *writer_);
}

IoResult<void> BinaryValueSerializer::serialize_leaf(const ReferenceValueLeaf& leaf) {
  Write& w = *writer_;
  return std::visit(
      [&](const auto& v) -> IoResult<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NullValue>) {
          return write_type_code(binary_code::kNull);
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return serialize_str(v);
        } else if constexpr (std::is_same_v<T, FacetStr>) {
          if (auto r = write_type_code(binary_code::kFacet); !r) return r;
          return BinarySerializable<std::string_view>::serialize(v.encoded, w);
        } else if constexpr (std::is_same_v<T, BytesView>) {
          if (auto r = write_type_code(binary_code::kBytes); !r) return r;
          if (auto r = BinarySerializable<VInt>::serialize(VInt{v.bytes.size()}, w); !r) return r;
          return w.write_all(v.bytes);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          if (auto r = write_type_code(binary_code::kU64); !r) return r;
          return BinarySerializable<std::uint64_t>::serialize(v, w);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          if (auto r = write_type_code(binary_code::kI64); !r) return r;
          return BinarySerializable<std::uint64_t>::serialize(static_cast<std::uint64_t>(v), w);
        } else if constexpr (std::is_same_v<T, double>) {
          if (auto r = write_type_code(binary_code::kF64); !r) return r;
          return BinarySerializable<std::uint64_t>::serialize(f64_to_u64(v), w);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          if (auto r = write_type_code(binary_code::kDate); !r) return r;
          return BinarySerializable<std::uint64_t>::serialize(static_cast<std::uint64_t>(v.into_timestamp_nanos()), w);
        } else if constexpr (std::is_same_v<T, bool>) {
          if (auto r = write_type_code(binary_code::kBool); !r) return r;
          return BinarySerializable<std::uint8_t>::serialize(v ? 1 : 0, w);
        } else if constexpr (std::is_same_v<T, Ipv6Addr>) {
          if (auto r = write_type_code(binary_code::kIpAddr); !r) return r;
          const unsigned __int128 n = v.to_u128();
          if (auto r = BinarySerializable<std::uint64_t>::serialize(static_cast<std::uint64_t>(n), w); !r) return r;
          return BinarySerializable<std::uint64_t>::serialize(static_cast<std::uint64_t>(n >> 64), w);
        } else {
          if (auto r = write_type_code(binary_code::kExtended); !r) return r;
          if (auto r = write_type_code(binary_code::kExtendedPreTokStr); !r) return r;
          return BinarySerializable<PreTokenizedString>::serialize(v, w);
        }
      },
      leaf);
}

IoResult<BinaryArraySerializer> BinaryArraySerializer::begin(BinaryValueSerializer& out, std::uint64_t count) {
  if (auto r = BinarySerializable<VInt>::serialize(VInt{count}, out.writer()); !r) {
    return std::unexpected(std::move(r).error());
  }
  return BinaryArraySerializer(out, count);
}

IoResult<void> BinaryArraySerializer::end() const {
  if (written_ != expected_) return std::unexpected(unexpected_entry_count(expected_, written_));
  return {};
}

IoResult<BinaryObjectSerializer> BinaryObjectSerializer::begin(BinaryValueSerializer& out, std::uint64_t entries) {
  if (auto r = BinarySerializable<VInt>::serialize(VInt{entries * 2}, out.writer()); !r) {
    return std::unexpected(std::move(r).error());
  }
  return BinaryObjectSerializer(out, entries);
}

IoResult<void> BinaryObjectSerializer::end() const {
  if (entries_written_ != expected_) return std::unexpected(unexpected_entry_count(expected_, entries_written_));
  if (items_ != expected_ * 2) return std::unexpected(unexpected_entry_count(expected_ * 2, items_));
  return {};
}

IoResult<void> serialize_document(const Schema& schema, const CompactDoc& doc, Write& writer) {
  // One list of the stored values feeds both the count and the values.
  std::vector<std::size_t> stored;
  for (std::size_t i = 0; i < doc.len(); ++i) {
    const Field field = doc.field_value(i).first;
    if (schema.get_field_entry(field).is_stored()) stored.push_back(i);
  }
  if (auto r = BinarySerializable<VInt>::serialize(VInt{stored.size()}, writer); !r) return r;
  BinaryValueSerializer out(writer);
  std::uint64_t written = 0;
  for (std::size_t i : stored) {
    const auto [field, value] = doc.field_value(i);
    if (auto r = BinarySerializable<std::uint32_t>::serialize(field.field_id(), writer); !r) return r;
    auto view = value.as_value();
    const auto* leaf = std::get_if<0>(&view);
    const auto* pre_tokenized = leaf ? std::get_if<PreTokenizedString>(leaf) : nullptr;
    if (pre_tokenized) {
      if (auto r = out.serialize_str(pre_tokenized->text); !r) return r;
    } else if (auto r = out.serialize_value(value); !r) {
      return r;
    }
    ++written;
  }
  if (written != stored.size()) return std::unexpected(unexpected_entry_count(stored.size(), written));
  return {};
}

}  // namespace orvane
