// A JSON value tree, for documents outside the query language (stored
// metadata, manifests, answers): null, booleans, numbers as the reader
// classifies them, strings, arrays, and objects whose members are held once
// each, ordered by name in byte order (a name given twice keeps its last
// value).
//
// Thread-safety: a value type; thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/read.h"
#include "json/reader.h"
#include "json/writer.h"

namespace quarn::json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  Value(Number value) : data_(value) {}
  Value(std::int64_t value) : data_(Number::from_signed(value)) {}
  Value(std::uint64_t value) : data_(Number::from_unsigned(value)) {}
  Value(int value) : data_(Number::from_signed(value)) {}
  Value(double value) : data_(Number::from_float(value)) {}
  Value(std::string value) : data_(std::move(value)) {}
  Value(std::string_view value) : data_(std::string(value)) {}
  Value(const char* value) : data_(std::string(value)) {}
  Value(Array value) : data_(std::move(value)) {}
  Value(Object value) : data_(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Each accessor returns nullptr when the value is of another kind.
  const bool* if_bool() const { return std::get_if<bool>(&data_); }
  const Number* if_number() const { return std::get_if<Number>(&data_); }
  const std::string* if_string() const { return std::get_if<std::string>(&data_); }
  const Array* if_array() const { return std::get_if<Array>(&data_); }
  const Object* if_object() const { return std::get_if<Object>(&data_); }
  Array* if_array() { return std::get_if<Array>(&data_); }
  Object* if_object() { return std::get_if<Object>(&data_); }

  // The member `name` of an object, or nullptr.
  const Value* find(std::string_view name) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

// Reads one value of any kind; each array and object takes one unit of the
// nesting budget while it is read.
Result<Value> read_value(Reader& reader);

template <>
struct Decoder<Value> {
  static Result<void> read(Reader& reader, Value& out) {
    auto value = read_value(reader);
    if (!value) return std::unexpected(std::move(value).error());
    out = std::move(*value);
    return {};
  }
};

// Reads a whole document holding one value.
Result<Value> parse_value(std::string_view document);

template <ByteSink S>
void write_value(Writer<S>& writer, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: writer.null_value(); return;
    case Value::Kind::Bool: writer.bool_value(*value.if_bool()); return;
    case Value::Kind::Number: {
      const Number& n = *value.if_number();
      switch (n.kind) {
        case Number::Kind::Unsigned: writer.integer_value(n.u); return;
        case Number::Kind::Signed: writer.integer_value(n.i); return;
        case Number::Kind::Float: writer.f64_value(n.f); return;
      }
      return;
    }
    case Value::Kind::String: writer.string_value(*value.if_string()); return;
    case Value::Kind::Array:
      writer.begin_array();
      for (const Value& element : *value.if_array()) write_value(writer, element);
      writer.end_array();
      return;
    case Value::Kind::Object:
      writer.begin_object();
      for (const auto& [name, member] : *value.if_object()) {
        writer.key(name);
        write_value(writer, member);
      }
      writer.end_object();
      return;
  }
}

// The compact text is also the value's canonical form: members in byte
// order of their names, no whitespace, canonical strings and numbers.
std::string to_compact_string(const Value& value);
std::string to_pretty_string(const Value& value);

}  // namespace quarn::json
