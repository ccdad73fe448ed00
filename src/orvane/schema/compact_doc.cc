#include "orvane/schema/compact_doc.h"

#include <bit>
#include <limits>

#include "base/endian.h"
#include "base/program_fault.h"
#include "orvane/common/binary.h"

namespace orvane {
namespace {

using namespace value_type_id;

std::uint32_t cut32(std::size_t length) { return static_cast<std::uint32_t>(length); }

void append_le64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void write_addr(std::vector<std::uint8_t>& out, std::pair<std::uint8_t, std::uint32_t> addr) {
  out.push_back(addr.first);
  VInt{addr.second}.serialize_into_vec(out);
}

// Reads a value address from the front of `rest`; none at a malformed one.
std::optional<std::pair<std::uint8_t, std::uint32_t>> read_addr(std::span<const std::uint8_t>& rest) {
  ByteReader reader(rest);
  auto type_id = reader.read_u8();
  if (!type_id || *type_id > kArray) return std::nullopt;
  auto addr = detail::read_vint(reader);
  if (!addr || *addr > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  rest = rest.subspan(reader.position());
  return std::pair(*type_id, static_cast<std::uint32_t>(*addr));
}

[[noreturn]] void corrupted(std::string_view what) {
  quarn::base::program_fault(std::string("inconsistent compact document node data: ") + std::string(what));
}

// The VInt-prefixed bytes at `addr`.
std::span<const std::uint8_t> length_prefixed(const std::vector<std::uint8_t>& data, std::uint32_t addr) {
  if (addr > data.size()) corrupted("address past the end");
  ByteReader reader{std::span(data).subspan(addr)};
  auto length = detail::read_vint(reader);
  if (!length || *length > reader.remaining()) corrupted("length past the end");
  return std::span(data).subspan(addr + reader.position(), static_cast<std::size_t>(*length));
}

std::uint64_t fixed8(const std::vector<std::uint8_t>& data, std::uint32_t addr) {
  if (std::size_t{addr} + 8 > data.size()) corrupted("8-byte value cut off");
  return quarn::base::load_le<std::uint64_t>(data.data() + addr);
}

}  // namespace

std::uint32_t write_bytes_into(std::vector<std::uint8_t>& node_data, std::span<const std::uint8_t> bytes) {
  const std::uint32_t addr = cut32(node_data.size());
  VInt{static_cast<std::uint32_t>(bytes.size())}.serialize_into_vec(node_data);
  node_data.insert(node_data.end(), bytes.begin(), bytes.end());
  return addr;
}

CompactDoc CompactDoc::with_capacity(std::size_t bytes) {
  CompactDoc doc{EmptyTag{}};
  doc.node_data_.reserve(bytes);
  doc.field_values_.reserve(4);
  return doc;
}

std::pair<std::uint8_t, std::uint32_t> CompactDoc::add_value_leaf(const ReferenceValueLeaf& leaf) {
  const auto type_id = static_cast<std::uint8_t>(leaf.index());
  const std::uint32_t here = cut32(node_data_.size());
  return std::visit(
      [&](const auto& v) -> std::pair<std::uint8_t, std::uint32_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NullValue>) {
          return {type_id, 0};
        } else if constexpr (std::is_same_v<T, bool>) {
          return {type_id, v ? 1u : 0u};
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return {type_id, write_bytes_into(node_data_, std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()))};
        } else if constexpr (std::is_same_v<T, FacetStr>) {
          return {type_id, write_bytes_into(node_data_, std::span(reinterpret_cast<const std::uint8_t*>(v.encoded.data()),
                                                                  v.encoded.size()))};
        } else if constexpr (std::is_same_v<T, BytesView>) {
          return {type_id, write_bytes_into(node_data_, v.bytes)};
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          append_le64(node_data_, v);
          return {type_id, here};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          append_le64(node_data_, static_cast<std::uint64_t>(v));
          return {type_id, here};
        } else if constexpr (std::is_same_v<T, double>) {
          append_le64(node_data_, std::bit_cast<std::uint64_t>(v));
          return {type_id, here};
        } else if constexpr (std::is_same_v<T, DateTime>) {
          append_le64(node_data_, static_cast<std::uint64_t>(v.into_timestamp_nanos()));
          return {type_id, here};
        } else if constexpr (std::is_same_v<T, Ipv6Addr>) {
          const unsigned __int128 n = v.to_u128();
          append_le64(node_data_, static_cast<std::uint64_t>(n));
          append_le64(node_data_, static_cast<std::uint64_t>(n >> 64));
          return {type_id, here};
        } else {
          VecWriter out;
          if (!BinarySerializable<PreTokenizedString>::serialize(v, out)) {
            quarn::base::program_fault("a pre-tokenized string could not be written to a document");
          }
          node_data_.insert(node_data_.end(), out.bytes().begin(), out.bytes().end());
          return {type_id, here};
        }
      },
      leaf);
}

void CompactDoc::push(Field field, std::pair<std::uint8_t, std::uint32_t> addr) {
  field_values_.push_back(FieldValueAddr{static_cast<std::uint16_t>(field.field_id()), addr.first, addr.second});
}

void CompactDoc::add_leaf(Field field, const ReferenceValueLeaf& leaf) {
  if (field.field_id() > std::numeric_limits<std::uint16_t>::max()) {
    quarn::base::program_fault("support only up to u16::MAX field ids");
  }
  push(field, add_value_leaf(leaf));
}

std::pair<std::uint8_t, std::uint32_t> CompactDoc::add_value(const OwnedValue& value) {
  const auto& variant = value.variant();
  if (const auto* array = std::get_if<OwnedValue::Array>(&variant)) {
    std::vector<std::uint8_t> elements;
    for (const OwnedValue& element : *array) write_addr(elements, add_value(element));
    return {kArray, write_bytes_into(node_data_, elements)};
  }
  if (const auto* object = std::get_if<OwnedValue::Object>(&variant)) {
    std::vector<std::uint8_t> entries;
    for (const auto& [key, member] : *object) {
      write_addr(entries, add_value_leaf(ReferenceValueLeaf(std::string_view(key))));
      write_addr(entries, add_value(member));
    }
    return {kObject, write_bytes_into(node_data_, entries)};
  }
  return add_value_leaf(std::get<ReferenceValueLeaf>(value.as_value()));
}

void CompactDoc::add_field_value(Field field, const OwnedValue& value) {
  if (field.field_id() > std::numeric_limits<std::uint16_t>::max()) {
    quarn::base::program_fault("support only up to u16::MAX field ids");
  }
  push(field, add_value(value));
}

std::pair<Field, CompactDocValue> CompactDoc::field_value(std::size_t i) const {
  const FieldValueAddr& entry = field_values_.at(i);
  return {Field::from_field_id(entry.field), CompactDocValue(node_data_, entry.type_id, entry.addr)};
}

ReferenceValue<CompactDocArrayIter, CompactDocObjectIter> CompactDocValue::as_value() const {
  const std::vector<std::uint8_t>& data = *node_data_;
  auto text = [](std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  switch (type_id_) {
    case kNull:
      return ReferenceValueLeaf(NullValue{});
    case kStr:
      return ReferenceValueLeaf(text(length_prefixed(data, addr_)));
    case kU64:
      return ReferenceValueLeaf(fixed8(data, addr_));
    case kI64:
      return ReferenceValueLeaf(static_cast<std::int64_t>(fixed8(data, addr_)));
    case kF64:
      return ReferenceValueLeaf(std::bit_cast<double>(fixed8(data, addr_)));
    case kDate:
      return ReferenceValueLeaf(DateTime::from_timestamp_nanos(static_cast<std::int64_t>(fixed8(data, addr_))));
    case kFacet:
      return ReferenceValueLeaf(FacetStr{text(length_prefixed(data, addr_))});
    case kBytes:
      return ReferenceValueLeaf(BytesView{length_prefixed(data, addr_)});
    case kIpAddr: {
      if (std::size_t{addr_} + 16 > data.size()) corrupted("IP address cut off");
      const unsigned __int128 low = fixed8(data, addr_);
      const unsigned __int128 high = fixed8(data, addr_ + 8);
      return ReferenceValueLeaf(Ipv6Addr::from_u128((high << 64) | low));
    }
    case kBool:
      return ReferenceValueLeaf(addr_ != 0);
    case kPreTokStr: {
      if (addr_ > data.size()) corrupted("address past the end");
      ByteReader reader{std::span(data).subspan(addr_)};
      auto value = BinarySerializable<PreTokenizedString>::deserialize(reader);
      if (!value) corrupted("pre-tokenized string does not decode");
      return ReferenceValueLeaf(std::move(*value));
    }
    case kObject:
      return CompactDocObjectIter(data, length_prefixed(data, addr_));
    case kArray:
      return CompactDocArrayIter(data, length_prefixed(data, addr_));
    default:
      corrupted("unknown type id");
  }
}

std::optional<CompactDocValue> CompactDocArrayIter::next() {
  auto addr = read_addr(rest_);
  if (!addr) {
    rest_ = {};
    return std::nullopt;
  }
  return CompactDocValue(*node_data_, addr->first, addr->second);
}

std::optional<std::pair<std::string_view, CompactDocValue>> CompactDocObjectIter::next() {
  auto key = read_addr(rest_);
  auto value = key ? read_addr(rest_) : std::nullopt;
  if (!value) {
    rest_ = {};
    return std::nullopt;
  }
  const auto key_bytes = length_prefixed(*node_data_, key->second);
  return std::pair(std::string_view(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size()),
                   CompactDocValue(*node_data_, value->first, value->second));
}

}  // namespace orvane
