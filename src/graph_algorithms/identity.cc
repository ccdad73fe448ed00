#include "graph_algorithms/identity.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "base/try.h"
#include "graph_algorithms/graph_error.h"

namespace quarn::graph {
namespace {

// Counts encoded bytes and stops accepting once past the size limit, so a
// huge identity is measured without being written out.
class CountingSink {
 public:
  void write(std::string_view bytes) { count_ += bytes.size(); }
  bool full() const { return count_ > ExternalId::kMaxEncodedBytes; }
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

class TextSink {
 public:
  explicit TextSink(std::string& out) : out_(out) {}
  void write(std::string_view bytes) { out_.append(bytes); }
  static bool full() { return false; }

 private:
  std::string& out_;
};

// Unsigned bytes, a prefix first. Identities are mostly short, so the first
// bytes are compared inline before handing the rest to memcmp.
int compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const std::size_t head = std::min<std::size_t>(n, 16);
  for (std::size_t i = 0; i < head; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (n > head) {
    if (int c = std::memcmp(a.data() + head, b.data() + head, n - head); c != 0) return c < 0 ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

GraphError invalid(std::string_view message) { return invalid_external_id(std::string(message)); }

constexpr std::string_view kTypeOrValue = "invalid tagged identity type or value";

std::expected<ExternalId, GraphError> read_tagged(json::Value value);

std::expected<std::vector<ExternalId>, GraphError> read_tagged_elements(json::Value::Array array) {
  std::vector<ExternalId> elements;
  elements.reserve(array.size());
  for (json::Value& element : array) {
    auto id = QUARN_TRY(read_tagged(std::move(element)));
    elements.push_back(std::move(id));
  }
  return elements;
}

// The envelope reader without the final validation, which the outermost
// call makes once for the whole tree.
std::expected<ExternalId, GraphError> read_tagged(json::Value value) {
  json::Value::Object* outer = value.if_object();
  if (outer == nullptr) return std::unexpected(invalid("tagged identity must be an object"));
  if (outer->size() != 1) return std::unexpected(invalid("tagged identity must contain exactly one envelope key"));
  auto envelope = outer->begin();
  if (envelope->first != ExternalId::kEnvelope) return std::unexpected(invalid("missing tagged identity envelope"));
  json::Value::Object* payload = envelope->second.if_object();
  if (payload == nullptr) return std::unexpected(invalid("tagged identity payload must be an object"));
  auto type_it = payload->find("type");
  if (type_it == payload->end() || type_it->second.if_string() == nullptr) {
    return std::unexpected(invalid("tagged identity type must be a string"));
  }
  const std::string type = *type_it->second.if_string();
  payload->erase(type_it);
  std::optional<json::Value> content;
  if (auto value_it = payload->find("value"); value_it != payload->end()) {
    content = std::move(value_it->second);
    payload->erase(value_it);
  }
  if (!payload->empty()) return std::unexpected(invalid("tagged identity payload contains unknown fields"));

  if (type == "null") {
    if (content.has_value()) return std::unexpected(invalid("null identity must not contain a value"));
    return ExternalId::null();
  }
  if (!content.has_value()) return std::unexpected(invalid(kTypeOrValue));
  json::Value& v = *content;
  if (type == "boolean" && v.if_bool() != nullptr) return ExternalId::boolean(*v.if_bool());
  if (const std::string* text = v.if_string(); text != nullptr) {
    if (type == "integer") return ExternalId::integer(std::move(*const_cast<std::string*>(text)));
    if (type == "string") return ExternalId::string(*text);
    if (type == "bytes") {
      auto bytes = QUARN_TRY(decode_hex(*text));
      return ExternalId::bytes(std::move(bytes));
    }
    if (type == "float") {
      std::uint64_t bits = 0;
      bool ok = text->size() == 16;
      for (std::size_t i = 0; ok && i < text->size(); ++i) {
        const char c = (*text)[i];
        const int digit = hex_digit(c);
        ok = digit >= 0 && !(c >= 'A' && c <= 'F');
        bits = (bits << 4) | static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
      }
      if (!ok) return std::unexpected(invalid("float identity must contain 16 hexadecimal digits"));
      return ExternalId::float_bits(bits);
    }
  }
  if (json::Value::Array* array = v.if_array(); array != nullptr && (type == "tuple" || type == "frozenset")) {
    auto elements = QUARN_TRY(read_tagged_elements(std::move(*array)));
    if (type == "tuple") return ExternalId::tuple(std::move(elements));
    for (std::size_t i = 1; i < elements.size(); ++i) {
      if (!(elements[i - 1] < elements[i])) {
        return std::unexpected(invalid("frozenset identity must be sorted and unique"));
      }
    }
    // Already ascending and unique: frozenset() keeps them as they are.
    return ExternalId::frozenset(std::move(elements));
  }
  return std::unexpected(invalid(kTypeOrValue));
}

void debug_into(const ExternalId& id, std::string& out);

void debug_into(const ExternalId& id, std::string& out) {
  switch (id.kind()) {
    case ExternalId::Kind::Null: out += "Null"; return;
    case ExternalId::Kind::Boolean: out += id.boolean_value() ? "Boolean(true)" : "Boolean(false)"; return;
    case ExternalId::Kind::Integer:
      out += "Integer(";
      out += quoted(id.text());
      out += ")";
      return;
    case ExternalId::Kind::Float: out += "Float(" + std::to_string(id.bits()) + ")"; return;
    case ExternalId::Kind::String:
      out += "String(";
      out += quoted(id.text());
      out += ")";
      return;
    case ExternalId::Kind::Bytes: {
      out += "Bytes([";
      bool first = true;
      for (unsigned char b : id.text()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(b);
      }
      out += "])";
      return;
    }
    case ExternalId::Kind::Tuple:
    case ExternalId::Kind::FrozenSet: {
      const bool tuple = id.kind() == ExternalId::Kind::Tuple;
      out += tuple ? "Tuple([" : "FrozenSet({";
      bool first = true;
      for (const ExternalId& element : id.elements()) {
        if (!first) out += ", ";
        first = false;
        debug_into(element, out);
      }
      out += tuple ? "])" : "})";
      return;
    }
  }
}

json::Value::Array tagged_elements(const std::vector<ExternalId>& elements) {
  json::Value::Array out;
  out.reserve(elements.size());
  for (const ExternalId& element : elements) out.push_back(element.tagged_value());
  return out;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  TextSink sink(out);
  json::write_string(sink, text);
  return out;
}

std::string_view kind_type_name(ExternalId::Kind kind) {
  switch (kind) {
    case ExternalId::Kind::Null: return "null";
    case ExternalId::Kind::Boolean: return "boolean";
    case ExternalId::Kind::Integer: return "integer";
    case ExternalId::Kind::Float: return "float";
    case ExternalId::Kind::String: return "string";
    case ExternalId::Kind::Bytes: return "bytes";
    case ExternalId::Kind::Tuple: return "tuple";
    case ExternalId::Kind::FrozenSet: return "frozenset";
  }
  return "null";
}

std::expected<void, GraphError> validate_integer(std::string_view text) {
  const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  const bool canonical = !digits.empty() &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                         !(digits.size() > 1 && digits.front() == '0') && text != "-0";
  if (!canonical) return std::unexpected(invalid("integer identity is not canonical decimal"));
  return {};
}

std::expected<std::string, GraphError> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0 || std::any_of(text.begin(), text.end(), [](char c) { return hex_digit(c) < 0; })) {
    return std::unexpected(invalid("bytes identity must contain lowercase hexadecimal pairs"));
  }
  if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; })) {
    return std::unexpected(invalid("bytes identity hexadecimal must be lowercase"));
  }
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<char>((hex_digit(text[i]) << 4) | hex_digit(text[i + 1])));
  }
  return out;
}

ExternalId ExternalId::boolean(bool value) {
  ExternalId id;
  id.kind_ = Kind::Boolean;
  id.bits_ = value ? 1 : 0;
  return id;
}

std::expected<ExternalId, GraphError> ExternalId::integer(std::string text) {
  QUARN_TRY(validate_integer(text));
  return with_text(Kind::Integer, std::move(text));
}

ExternalId ExternalId::float_bits(std::uint64_t bits) {
  ExternalId id;
  id.kind_ = Kind::Float;
  id.bits_ = bits;
  return id;
}

ExternalId ExternalId::from_f64(double value) { return float_bits(std::bit_cast<std::uint64_t>(value)); }

ExternalId ExternalId::string(std::string text) { return with_text(Kind::String, std::move(text)); }

ExternalId ExternalId::bytes(std::string bytes) { return with_text(Kind::Bytes, std::move(bytes)); }

ExternalId ExternalId::with_text(Kind kind, std::string text) {
  ExternalId id;
  id.kind_ = kind;
  id.text_ = std::move(text);
  return id;
}

ExternalId ExternalId::tuple(std::vector<ExternalId> elements) {
  ExternalId id;
  id.kind_ = Kind::Tuple;
  id.elements_ = std::move(elements);
  return id;
}

ExternalId ExternalId::frozenset(std::vector<ExternalId> elements) {
  std::sort(elements.begin(), elements.end());
  elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
  ExternalId id;
  id.kind_ = Kind::FrozenSet;
  id.elements_ = std::move(elements);
  return id;
}

std::expected<ExternalId, GraphError> ExternalId::from_scalar(json::Value value) {
  ExternalId id;
  switch (value.kind()) {
    case json::Value::Kind::Null: break;
    case json::Value::Kind::Bool: id = boolean(*value.if_bool()); break;
    case json::Value::Kind::Number: {
      const json::Number& n = *value.if_number();
      if (n.kind == json::Number::Kind::Float) {
        id = from_f64(n.f);
      } else {
        char buffer[24];
        auto end = n.kind == json::Number::Kind::Unsigned ? std::to_chars(buffer, buffer + sizeof buffer, n.u).ptr
                                                          : std::to_chars(buffer, buffer + sizeof buffer, n.i).ptr;
        id = with_text(Kind::Integer, std::string(buffer, end));
      }
      break;
    }
    case json::Value::Kind::String: id = string(std::move(*const_cast<std::string*>(value.if_string()))); break;
    case json::Value::Kind::Array:
    case json::Value::Kind::Object: return std::unexpected(invalid("scalar identity must not be an array or object"));
  }
  QUARN_TRY(id.validate());
  return id;
}

std::expected<ExternalId, GraphError> ExternalId::from_tagged_value(json::Value value) {
  auto id = QUARN_TRY(read_tagged(std::move(value)));
  QUARN_TRY(id.validate());
  return id;
}

json::Value ExternalId::tagged_value() const {
  static constexpr char kHex[] = "0123456789abcdef";
  json::Value::Object payload;
  payload.emplace("type", json::Value(kind_type_name(kind_)));
  switch (kind_) {
    case Kind::Null: break;
    case Kind::Boolean: payload.emplace("value", json::Value(bits_ != 0)); break;
    case Kind::Integer:
    case Kind::String: payload.emplace("value", json::Value(text_)); break;
    case Kind::Float: {
      std::string digits(16, '0');
      for (int i = 0; i < 16; ++i) digits[15 - i] = kHex[(bits_ >> (4 * i)) & 15];
      payload.emplace("value", json::Value(std::move(digits)));
      break;
    }
    case Kind::Bytes: {
      std::string digits;
      digits.reserve(text_.size() * 2);
      for (unsigned char b : text_) {
        digits.push_back(kHex[b >> 4]);
        digits.push_back(kHex[b & 15]);
      }
      payload.emplace("value", json::Value(std::move(digits)));
      break;
    }
    case Kind::Tuple:
    case Kind::FrozenSet: payload.emplace("value", json::Value(tagged_elements(elements_))); break;
  }
  json::Value::Object envelope;
  envelope.emplace(std::string(kEnvelope), json::Value(std::move(payload)));
  return json::Value(std::move(envelope));
}

std::expected<void, GraphError> ExternalId::validate_depth(std::size_t depth) const {
  if (depth > kMaxDepth) return std::unexpected(invalid_external_id("identity nesting exceeds " + std::to_string(kMaxDepth) + " levels"));
  switch (kind_) {
    case Kind::Integer: return validate_integer(text_);
    case Kind::Tuple:
    case Kind::FrozenSet:
      for (const ExternalId& element : elements_) QUARN_TRY(element.validate_depth(depth + 1));
      return {};
    default: return {};
  }
}

std::expected<void, GraphError> ExternalId::validate() const {
  QUARN_TRY(validate_depth(0));
  CountingSink sink;
  encode(sink);
  if (sink.full()) {
    return std::unexpected(
        invalid_external_id("encoded identity exceeds " + std::to_string(kMaxEncodedBytes) + " bytes"));
  }
  return {};
}

std::expected<std::string, GraphError> ExternalId::to_json_bytes() const {
  QUARN_TRY(validate());
  return to_string();
}

std::string ExternalId::to_string() const {
  std::string out;
  TextSink sink(out);
  encode(sink);
  return out;
}

std::string ExternalId::debug() const {
  std::string out;
  debug_into(*this, out);
  return out;
}

int ExternalId::compare(const ExternalId& a, const ExternalId& b) {
  if (a.kind_ != b.kind_) return a.kind_ < b.kind_ ? -1 : 1;
  switch (a.kind_) {
    case Kind::Null: return 0;
    case Kind::Boolean:
    case Kind::Float: return a.bits_ < b.bits_ ? -1 : a.bits_ > b.bits_ ? 1 : 0;
    case Kind::Integer:
    case Kind::String:
    case Kind::Bytes: return compare_bytes(a.text_, b.text_);
    case Kind::Tuple:
    case Kind::FrozenSet: {
      const std::size_t n = std::min(a.elements_.size(), b.elements_.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (int c = compare(a.elements_[i], b.elements_[i]); c != 0) return c;
      }
      return a.elements_.size() < b.elements_.size() ? -1 : a.elements_.size() > b.elements_.size() ? 1 : 0;
    }
  }
  return 0;
}

}  // namespace quarn::graph
