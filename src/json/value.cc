#include "json/value.h"

namespace quarn::json {

const Value* Value::find(std::string_view name) const {
  const Object* object = if_object();
  if (object == nullptr) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &it->second;
}

namespace {

// Reads into `out` rather than returning the value: fewer moves of the tree.
Result<void> read_value_into(Reader& reader, Value& out) {
  const int c = reader.peek();
  switch (c) {
    case Reader::kEnd:
      return std::unexpected(reader.eof());
    case 'n':
      out = Value();
      return reader.read_literal("null");
    case 't':
    case 'f':
      out = Value(c == 't');
      return reader.read_literal(c == 't' ? "true" : "false");
    case '"': {
      auto s = reader.read_string();
      if (!s) return std::unexpected(std::move(s).error());
      out = Value(*s);
      return {};
    }
    case '[': {
      out = Value(Value::Array());
      Value::Array& array = *out.if_array();
      return read_list(reader, [&](Reader& r) { return read_value_into(r, array.emplace_back()); });
    }
    case '{': {
      out = Value(Value::Object());
      Value::Object& object = *out.if_object();
      return read_map(reader, [&](std::string key, Reader& r) {
        Value& slot = object[std::move(key)];  // a repeated name keeps the last value
        return read_value_into(r, slot);
      });
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = reader.read_number();
        if (!n) return std::unexpected(std::move(n).error());
        out = Value(*n);
        return {};
      }
      return std::unexpected(reader.error_at(msg::kInvalidValue, reader.offset()));
  }
}

}  // namespace

Result<Value> read_value(Reader& reader) {
  Result<Value> result(std::in_place);
  if (auto r = read_value_into(reader, *result); !r) return std::unexpected(std::move(r).error());
  return result;
}

Result<Value> parse_value(std::string_view document) { return read_document(document, read_value); }

std::string to_compact_string(const Value& value) {
  std::string out;
  StringSink sink(out);
  Writer writer(sink, Style::Compact);
  write_value(writer, value);
  return out;
}

std::string to_pretty_string(const Value& value) {
  std::string out;
  StringSink sink(out);
  Writer writer(sink, Style::Pretty);
  write_value(writer, value);
  return out;
}

}  // namespace quarn::json
