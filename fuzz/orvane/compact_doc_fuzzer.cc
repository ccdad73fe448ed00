// Value trees shaped by the input go into a compact document; reading the
// document back through its views must give the same stored-value bytes as
// the owned tree itself, leaf for leaf, array and object alike.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/schema/binary_value.h"

namespace {

using orvane::OwnedValue;

class Source {
 public:
  Source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  std::string text(bool ascii) {
    const std::size_t n = byte() % 16;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(ascii ? byte() % 128 : byte()));
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

OwnedValue make(Source& in, int depth) {
  switch (in.byte() % 13) {
    case 0: return orvane::NullValue{};
    case 1: return in.text(false);
    case 2: return in.u64();
    case 3: return static_cast<std::int64_t>(in.u64());
    case 4: return std::bit_cast<double>(in.u64());
    case 5: return orvane::DateTime::from_timestamp_nanos(static_cast<std::int64_t>(in.u64()));
    case 6: return orvane::Facet::from_encoded(in.text(false));
    case 7: {
      const std::string t = in.text(false);
      return std::vector<std::uint8_t>(t.begin(), t.end());
    }
    case 8: return orvane::Ipv6Addr::from_u128((static_cast<unsigned __int128>(in.u64()) << 64) | in.u64());
    case 9: return in.byte() % 2 == 0;
    case 10: {
      orvane::PreTokenizedString pre{in.text(true), {}};
      for (std::size_t i = in.byte() % 3; i > 0; --i) {
        pre.tokens.push_back(orvane::Token{.offset_from = in.byte(), .offset_to = in.byte(), .position = in.byte(),
                                           .text = in.text(true)});
      }
      return pre;
    }
    case 11: {
      OwnedValue::Object object;
      if (depth < 8) {
        for (std::size_t i = in.byte() % 4; i > 0 && !in.empty(); --i) object.emplace_back(in.text(false), make(in, depth + 1));
      }
      return object;
    }
    default: {
      OwnedValue::Array array;
      if (depth < 8) {
        for (std::size_t i = in.byte() % 4; i > 0 && !in.empty(); --i) array.push_back(make(in, depth + 1));
      }
      return array;
    }
  }
}

template <orvane::Value V>
std::vector<std::uint8_t> stored(const V& value) {
  orvane::VecWriter out;
  orvane::BinaryValueSerializer serializer(out);
  if (!serializer.serialize_value(value)) std::abort();
  return out.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Source in(data, size);
  std::vector<OwnedValue> values;
  orvane::CompactDoc doc;
  while (!in.empty() && values.size() < 16) {
    values.push_back(make(in, 0));
    doc.add_field_value(orvane::Field::from_field_id(values.size() % 3), values.back());
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto [field, value] = doc.field_value(i);
    if (field.field_id() != (i + 1) % 3 || value.type_id() != values[i].variant().index()) std::abort();
    if (stored(value) != stored(values[i])) std::abort();
  }
  return 0;
}
