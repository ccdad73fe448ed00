#include "db/encoding/v1/property/property_list.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "base/program_fault.h"
#include "base/try.h"
#include "db/encoding/v1/byte_io.h"
#include "db/encoding/v1/property/archive_format.h"

namespace quarn::db::encoding::v1 {

namespace {

using Kind = PropertyValue::Kind;
using archive::Reader;
using archive::Writer;

constexpr std::size_t kLeafSize = 136;
constexpr std::size_t kInnerSize = 152;
constexpr std::size_t kNodeEntries = 5;

// ---------------------------------------------------------------- writing

struct OutOfLine {
  std::size_t target = 0;               // sequences and non-empty objects
  std::optional<std::size_t> text;      // strings longer than 8 bytes
};

class ValueWriter {
 public:
  explicit ValueWriter(Writer& w) : w_(w) {}

  OutOfLine write_out_of_line(const PropertyValue& v);
  void write_record(std::size_t at, const PropertyValue& v, const OutOfLine& ool);

 private:
  struct Entry {
    const std::string* name;
    const PropertyValue* value;
  };
  struct Slot {
    std::size_t entry;
    std::optional<std::size_t> lesser;
  };

  std::size_t write_object(const PropertyValue::Object& object);
  std::size_t write_node(const std::vector<Entry>& entries, const std::vector<Slot>& slots, bool inner,
                         std::optional<std::size_t> greater, int level);
  // Tracks the nesting the reader will follow: one step per array, per
  // non-empty object and per level of its map's tree.
  void reach(int depth) {
    if (depth > kMaxArchiveDepth) overflow_ = true;
  }
  void put_count(std::size_t field, std::size_t count) {
    if (count > std::numeric_limits<std::uint32_t>::max()) overflow_ = true;
    store_le(w_.at(field), static_cast<std::uint32_t>(count));
  }
  template <typename T>
  std::size_t write_numbers(const std::vector<T>& values, std::size_t align) {
    w_.pad(align);
    const std::size_t start = w_.reserve(values.size() * sizeof(T));
    for (std::size_t i = 0; i < values.size(); ++i) {
      if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
        store_le(w_.at(start + i * sizeof(T)), std::bit_cast<Bits>(values[i]));
      } else {
        store_le(w_.at(start + i * sizeof(T)), static_cast<std::uint64_t>(values[i]));
      }
    }
    return start;
  }

  Writer& w_;
  int depth_ = 0;

 public:
  bool overflow_ = false;
};

OutOfLine ValueWriter::write_out_of_line(const PropertyValue& v) {
  OutOfLine ool;
  switch (v.kind()) {
    case Kind::String: ool.text = w_.write_text(v.as_string()); break;
    case Kind::Bytes: ool.target = w_.append(v.as_bytes()); break;
    case Kind::I64Array: ool.target = write_numbers(v.as_i64_array(), 8); break;
    case Kind::F64Array: ool.target = write_numbers(v.as_f64_array(), 8); break;
    case Kind::F32Array: ool.target = write_numbers(v.as_f32_array(), 4); break;
    case Kind::StringArray: {
      const auto& texts = v.as_string_array();
      std::vector<std::optional<std::size_t>> positions;
      positions.reserve(texts.size());
      for (const auto& t : texts) positions.push_back(w_.write_text(t));
      w_.pad(4);
      ool.target = w_.reserve(8 * texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        w_.put_string_form(ool.target + 8 * i, texts[i], positions[i]);
      }
      break;
    }
    case Kind::Array: {
      const auto& items = v.as_array();
      std::vector<OutOfLine> children;
      children.reserve(items.size());
      reach(++depth_);
      for (const auto& item : items) children.push_back(write_out_of_line(item));
      --depth_;
      w_.pad(8);
      ool.target = w_.reserve(16 * items.size());
      for (std::size_t i = 0; i < items.size(); ++i) write_record(ool.target + 16 * i, items[i], children[i]);
      break;
    }
    case Kind::Object:
      if (!v.as_object().empty()) {
        reach(++depth_);
        ool.target = write_object(v.as_object());
        --depth_;
      }
      break;
    default: break;
  }
  return ool;
}

void ValueWriter::write_record(std::size_t at, const PropertyValue& v, const OutOfLine& ool) {
  std::uint8_t* p = w_.at(at);
  p[0] = static_cast<std::uint8_t>(v.kind());
  switch (v.kind()) {
    case Kind::Null: break;
    case Kind::Bool: p[1] = v.as_bool() ? 1 : 0; break;
    case Kind::I64: store_le(p + 8, static_cast<std::uint64_t>(v.as_i64())); break;
    case Kind::DateTime: store_le(p + 8, static_cast<std::uint64_t>(v.as_date_time())); break;
    case Kind::F64:
    case Kind::F32: store_le(p + 8, std::bit_cast<std::uint64_t>(v.as_double())); break;
    case Kind::String: w_.put_string_form(at + 4, v.as_string(), ool.text); break;
    case Kind::Bytes:
      w_.put_pointer(at + 4, ool.target);
      put_count(at + 8, v.as_bytes().size());
      break;
    case Kind::I64Array:
      w_.put_pointer(at + 4, ool.target);
      put_count(at + 8, v.as_i64_array().size());
      break;
    case Kind::F64Array:
      w_.put_pointer(at + 4, ool.target);
      put_count(at + 8, v.as_f64_array().size());
      break;
    case Kind::F32Array:
      w_.put_pointer(at + 4, ool.target);
      put_count(at + 8, v.as_f32_array().size());
      break;
    case Kind::StringArray:
      w_.put_pointer(at + 4, ool.target);
      put_count(at + 8, v.as_string_array().size());
      break;
    case Kind::Array:
      w_.put_pointer(at + 4, ool.target);
      put_count(at + 8, v.as_array().size());
      break;
    case Kind::Object:
      if (v.as_object().empty()) {
        store_le<std::uint32_t>(p + 4, archive::kNoTarget);
      } else {
        w_.put_pointer(at + 4, ool.target);
      }
      put_count(at + 8, v.as_object().size());
      break;
  }
}

std::size_t ValueWriter::write_node(const std::vector<Entry>& entries, const std::vector<Slot>& slots,
                                    bool inner, std::optional<std::size_t> greater, int level) {
  if (inner && slots.size() != kNodeEntries) base::program_fault("inner map node written with free slots");
  std::vector<std::optional<std::size_t>> texts;
  std::vector<OutOfLine> values;
  depth_ += level;
  reach(depth_);
  for (const Slot& slot : slots) {
    texts.push_back(w_.write_text(*entries[slot.entry].name));
    values.push_back(write_out_of_line(*entries[slot.entry].value));
  }
  depth_ -= level;
  w_.pad(8);
  const std::size_t node = w_.reserve(inner ? kInnerSize : kLeafSize);
  w_.at(node)[0] = inner ? 1 : 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Entry& e = entries[slots[i].entry];
    w_.put_string_form(node + 4 + 8 * i, *e.name, texts[i]);
    write_record(node + 48 + 16 * i, *e.value, values[i]);
  }
  if (!inner) {
    store_le(w_.at(node + 128), static_cast<std::uint32_t>(slots.size()));
    return node;
  }
  for (std::size_t i = 0; i < kNodeEntries; ++i) {
    const std::size_t field = node + 128 + 4 * i;
    if (slots[i].lesser) {
      w_.put_pointer(field, *slots[i].lesser);
    } else {
      store_le<std::uint32_t>(w_.at(field), archive::kNoTarget);
    }
  }
  if (greater) {
    w_.put_pointer(node + 148, *greater);
  } else {
    store_le<std::uint32_t>(w_.at(node + 148), archive::kNoTarget);
  }
  return node;
}

// Builds the B-tree bottom-up in one forward pass: children are written
// before their parents, so no offset is patched later.
std::size_t ValueWriter::write_object(const PropertyValue::Object& object) {
  std::vector<Entry> entries;
  entries.reserve(object.size());
  for (const auto& [name, value] : object) entries.push_back({&name, &value});
  const std::uint64_t n = entries.size();

  std::uint64_t height = 1;
  std::uint64_t capacity = 5;  // 6^height - 1
  while (n > capacity) {
    ++height;
    capacity = capacity * 6 + 5;
  }
  const std::uint64_t quota = n - (capacity - 5) / 6;  // n - (6^(h-1) - 1)

  std::vector<Slot> leaf;
  std::vector<std::vector<Slot>> stack(height - 1);  // back() is the deepest
  std::uint64_t in_leaves = 0;
  std::optional<std::size_t> pending;
  std::size_t last_written = 0;
  std::size_t next = 0;
  auto written = [&](std::size_t pos) {
    pending = pos;
    last_written = pos;
  };
  auto level = [&] { return static_cast<int>(stack.size()) + 1; };
  auto take_pending = [&] {
    std::optional<std::size_t> p = pending;
    pending.reset();
    return p;
  };

  while (next < n) {
    leaf.push_back({next++, std::nullopt});
    ++in_leaves;
    if (leaf.size() != kNodeEntries && in_leaves != quota) continue;
    written(write_node(entries, leaf, false, std::nullopt, level()));
    leaf.clear();
    if (in_leaves == quota && !stack.empty()) {
      std::vector<Slot> node = std::move(stack.back());
      stack.pop_back();
      if (node.size() < kNodeEntries && next < n) {
        node.push_back({next++, take_pending()});
        while (node.size() < kNodeEntries && next < n) node.push_back({next++, std::nullopt});
        written(write_node(entries, node, true, std::nullopt, level()));
      } else {
        written(write_node(entries, node, true, take_pending(), level()));
      }
    }
    std::size_t closed = 0;
    while (!stack.empty() && stack.back().size() == kNodeEntries) {
      std::vector<Slot> node = std::move(stack.back());
      stack.pop_back();
      written(write_node(entries, node, true, take_pending(), level()));
      ++closed;
    }
    if (!stack.empty() && next < n) {
      stack.back().push_back({next++, take_pending()});
      for (std::size_t i = 0; i < closed; ++i) stack.emplace_back();
    }
  }
  if (!leaf.empty()) written(write_node(entries, leaf, false, std::nullopt, level()));
  while (!stack.empty()) {
    std::vector<Slot> node = std::move(stack.back());
    stack.pop_back();
    written(write_node(entries, node, true, take_pending(), level()));
  }
  return last_written;
}

std::expected<base::Bytes, EncodingError> finish(Writer& w, const ValueWriter& values) {
  if (w.overflowed() || values.overflow_) {
    return std::unexpected(EncodingError::property_serialization(fmt::format(
        "value exceeds the archive limits (texts below 2^30 bytes, offsets within 32 bits, nesting within {} "
        "levels)",
        kMaxArchiveDepth)));
  }
  return base::Bytes(w.take());
}

// ---------------------------------------------------------------- reading

using Fail = std::unexpected<std::string>;

class ValueReader {
 public:
  explicit ValueReader(Reader& r) : r_(r) {}

  std::expected<PropertyValue, std::string> read_record(std::size_t at);

 private:
  using Entries = std::vector<std::pair<std::string, PropertyValue>>;
  std::expected<Entries, std::string> read_node(std::size_t pos);
  std::expected<void, std::string> descend() {
    if (++depth_ > kMaxArchiveDepth) return Fail(fmt::format("nesting deeper than {}", kMaxArchiveDepth));
    return {};
  }

  template <typename T>
  std::expected<std::vector<T>, std::string> read_numbers(std::size_t at, std::size_t align) {
    const std::size_t target = QUARN_TRY(r_.target(at + 4));
    const std::uint32_t count = load_le<std::uint32_t>(r_.at(at + 8));
    const Reader::Range saved = QUARN_TRY(r_.enter(target, std::size_t{count} * sizeof(T), align));
    std::vector<T> out(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = r_.at(target + i * sizeof(T));
      if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
        out[i] = std::bit_cast<T>(load_le<Bits>(p));
      } else {
        out[i] = static_cast<T>(load_le<std::uint64_t>(p));
      }
    }
    r_.leave(saved);
    return out;
  }

  Reader& r_;
  int depth_ = 0;
};

std::expected<PropertyValue, std::string> ValueReader::read_record(std::size_t at) {
  const std::uint8_t* p = r_.at(at);
  if (p[0] >= PropertyValue::kKindCount) return Fail(fmt::format("value tag {} at {}", p[0], at));
  switch (static_cast<Kind>(p[0])) {
    case Kind::Null: return PropertyValue::null();
    case Kind::Bool:
      if (p[1] > 1) return Fail(fmt::format("bool byte {} at {}", p[1], at));
      return PropertyValue::boolean(p[1] == 1);
    case Kind::I64: return PropertyValue::i64(static_cast<std::int64_t>(load_le<std::uint64_t>(p + 8)));
    case Kind::DateTime:
      return PropertyValue::date_time(static_cast<std::int64_t>(load_le<std::uint64_t>(p + 8)));
    case Kind::F64: return PropertyValue::f64(std::bit_cast<double>(load_le<std::uint64_t>(p + 8)));
    case Kind::F32: return PropertyValue::f32_widened(std::bit_cast<double>(load_le<std::uint64_t>(p + 8)));
    case Kind::String: {
      auto text = QUARN_TRY(r_.read_string_form(at + 4));
      return PropertyValue::string(std::move(text));
    }
    case Kind::Bytes: {
      const std::size_t target = QUARN_TRY(r_.target(at + 4));
      const std::uint32_t count = load_le<std::uint32_t>(p + 8);
      const Reader::Range saved = QUARN_TRY(r_.enter(target, count, 1));
      std::vector<std::uint8_t> bytes(r_.at(target), r_.at(target) + count);
      r_.leave(saved);
      return PropertyValue::bytes(std::move(bytes));
    }
    case Kind::I64Array: {
      auto numbers = QUARN_TRY(read_numbers<std::int64_t>(at, 8));
      return PropertyValue::i64_array(std::move(numbers));
    }
    case Kind::F64Array: {
      auto numbers = QUARN_TRY(read_numbers<double>(at, 8));
      return PropertyValue::f64_array(std::move(numbers));
    }
    case Kind::F32Array: {
      auto numbers = QUARN_TRY(read_numbers<float>(at, 4));
      return PropertyValue::f32_array(std::move(numbers));
    }
    case Kind::StringArray: {
      const std::size_t target = QUARN_TRY(r_.target(at + 4));
      const std::uint32_t count = load_le<std::uint32_t>(p + 8);
      const Reader::Range saved = QUARN_TRY(r_.enter(target, std::size_t{8} * count, 4));
      std::vector<std::string> texts;
      texts.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        auto text = QUARN_TRY(r_.read_string_form(target + 8 * i));
        texts.push_back(std::move(text));
      }
      r_.leave(saved);
      return PropertyValue::string_array(std::move(texts));
    }
    case Kind::Array: {
      QUARN_TRY(descend());
      const std::size_t target = QUARN_TRY(r_.target(at + 4));
      const std::uint32_t count = load_le<std::uint32_t>(p + 8);
      const Reader::Range saved = QUARN_TRY(r_.enter(target, std::size_t{16} * count, 8));
      PropertyValue::Array items;
      items.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        auto item = QUARN_TRY(read_record(target + 16 * i));
        items.push_back(std::move(item));
      }
      r_.leave(saved);
      --depth_;
      return PropertyValue::array(std::move(items));
    }
    case Kind::Object: {
      const std::uint32_t count = load_le<std::uint32_t>(p + 8);
      PropertyValue::Object object;
      if (count == 0) return PropertyValue::object(std::move(object));
      QUARN_TRY(descend());
      const std::size_t root = QUARN_TRY(r_.target(at + 4));
      Entries entries = QUARN_TRY(read_node(root));
      --depth_;
      for (auto& [name, value] : entries) object.insert_or_assign(std::move(name), std::move(value));
      return PropertyValue::object(std::move(object));
    }
  }
  return Fail("unreachable value tag");
}

std::expected<ValueReader::Entries, std::string> ValueReader::read_node(std::size_t pos) {
  QUARN_TRY(descend());
  if (pos % 8 != 0 || !r_.fits(pos, kLeafSize)) return Fail(fmt::format("map node at {} out of bounds", pos));
  const std::uint8_t kind = *r_.at(pos);
  if (kind > 1) return Fail(fmt::format("map node kind {} at {}", kind, pos));
  const bool inner = kind == 1;
  const Reader::Range saved = QUARN_TRY(r_.enter(pos, inner ? kInnerSize : kLeafSize, 8));
  std::size_t count = kNodeEntries;
  std::vector<Entries> children(kNodeEntries + 1);
  if (inner) {
    for (std::size_t i = 0; i <= kNodeEntries; ++i) {
      const std::size_t field = pos + 128 + 4 * i;
      if (static_cast<std::int32_t>(load_le<std::uint32_t>(r_.at(field))) == archive::kNoTarget) continue;
      const std::size_t child = QUARN_TRY(r_.target(field));
      children[i] = QUARN_TRY(read_node(child));
    }
  } else {
    count = load_le<std::uint32_t>(r_.at(pos + 128));
    if (count > kNodeEntries) return Fail(fmt::format("leaf at {} holds {} entries", pos, count));
  }
  Entries out;
  for (std::size_t i = 0; i < count; ++i) {
    for (auto& e : children[i]) out.push_back(std::move(e));
    std::string name = QUARN_TRY(r_.read_string_form(pos + 4 + 8 * i));
    PropertyValue value = QUARN_TRY(read_record(pos + 48 + 16 * i));
    out.emplace_back(std::move(name), std::move(value));
  }
  for (auto& e : children[kNodeEntries]) out.push_back(std::move(e));
  r_.leave(saved);
  --depth_;
  return out;
}

std::expected<std::vector<Property>, std::string> read_properties(Reader& r) {
  const std::size_t n = r.size();
  if (n < 8) return Fail(fmt::format("{} bytes are too short for a root", n));
  const std::size_t root = n - 8;
  const Reader::Range root_saved = QUARN_TRY(r.enter(root, 8, 4));
  const std::size_t records = QUARN_TRY(r.target(root));
  const std::uint32_t count = load_le<std::uint32_t>(r.at(root + 4));
  const Reader::Range saved = QUARN_TRY(r.enter(records, std::size_t{24} * count, 8));
  ValueReader values(r);
  std::vector<Property> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t rec = records + 24 * i;
    std::string name = QUARN_TRY(r.read_string_form(rec));
    PropertyValue value = QUARN_TRY(values.read_record(rec + 8));
    out.push_back({std::move(name), std::move(value)});
  }
  r.leave(saved);
  r.leave(root_saved);
  return out;
}

}  // namespace

std::expected<base::Bytes, EncodingError> encode_properties(const std::vector<Property>& properties) {
  if (properties.empty()) return base::Bytes();
  Writer w;
  ValueWriter values(w);
  std::vector<std::optional<std::size_t>> names;
  std::vector<OutOfLine> ools;
  names.reserve(properties.size());
  ools.reserve(properties.size());
  for (const Property& p : properties) {
    names.push_back(w.write_text(p.name));
    ools.push_back(values.write_out_of_line(p.value));
  }
  w.pad(8);
  const std::size_t records = w.reserve(24 * properties.size());
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const std::size_t rec = records + 24 * i;
    w.put_string_form(rec, properties[i].name, names[i]);
    values.write_record(rec + 8, properties[i].value, ools[i]);
  }
  w.pad(4);
  const std::size_t root = w.reserve(8);
  w.put_pointer(root, records);
  if (properties.size() > std::numeric_limits<std::uint32_t>::max()) values.overflow_ = true;
  store_le(w.at(root + 4), static_cast<std::uint32_t>(properties.size()));
  return finish(w, values);
}

std::expected<std::vector<Property>, EncodingError> decode_properties(base::ByteView bytes) {
  if (bytes.empty()) return std::vector<Property>{};
  Reader r(bytes);
  auto properties = read_properties(r);
  if (!properties) return std::unexpected(EncodingError::property_serialization(std::string(archive::kFailureText)));
  return std::move(properties).value();
}

std::expected<base::Bytes, EncodingError> encode_value_archive(const PropertyValue& value) {
  Writer w;
  ValueWriter values(w);
  const OutOfLine ool = values.write_out_of_line(value);
  w.pad(8);
  const std::size_t record = w.reserve(16);
  values.write_record(record, value, ool);
  return finish(w, values);
}

}  // namespace quarn::db::encoding::v1
