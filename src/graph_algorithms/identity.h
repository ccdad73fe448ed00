// External identities: the typed names of the in-memory graph's nodes and
// the keys of multigraph edges.
//
// An identity is one of eight kinds (their order is the first key of the
// total order): Null, Boolean, Integer (canonical decimal text, no range
// limit), Float (a binary64 bit pattern), String, Bytes, Tuple and FrozenSet
// (ascending, unique). It crosses every boundary as the canonical bytes of
// its tagged envelope:
//
//   {"__quarn_external_id_v1":{"type":"integer","value":"42"}}
//
// written compactly, members by name, strings escaped minimally. A valid
// identity nests at most 64 levels and encodes in at most 65,536 bytes.
//
// Thread-safety: a value type; thread-compatible.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quarn::graph {

struct GraphError;

class ExternalId {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Float, String, Bytes, Tuple, FrozenSet };

  static constexpr std::size_t kMaxDepth = 64;
  static constexpr std::size_t kMaxEncodedBytes = 65536;
  static constexpr std::string_view kEnvelope = "__quarn_external_id_v1";

  ExternalId() = default;  // Null

  static ExternalId null() { return ExternalId(); }
  static ExternalId boolean(bool value);
  // An Integer after the canonical decimal check.
  static std::expected<ExternalId, GraphError> integer(std::string text);
  static ExternalId float_bits(std::uint64_t bits);
  static ExternalId from_f64(double value);
  static ExternalId string(std::string text);
  static ExternalId bytes(std::string bytes);
  static ExternalId tuple(std::vector<ExternalId> elements);
  // Sorts and removes duplicates.
  static ExternalId frozenset(std::vector<ExternalId> elements);

  // The scalar form: null, a boolean, a number as the reader classified it
  // (integer or float) or a string; validated.
  static std::expected<ExternalId, GraphError> from_scalar(json::Value value);
  // The tagged envelope; validated.
  static std::expected<ExternalId, GraphError> from_tagged_value(json::Value value);

  Kind kind() const { return kind_; }
  bool boolean_value() const { return bits_ != 0; }
  std::uint64_t bits() const { return bits_; }
  // The decimal text of an Integer, the text of a String, the bytes of Bytes.
  const std::string& text() const { return text_; }
  const std::vector<ExternalId>& elements() const { return elements_; }

  // The envelope as a JSON value, without checks.
  json::Value tagged_value() const;
  // The canonical encoding, after validate().
  std::expected<std::string, GraphError> to_json_bytes() const;
  std::expected<void, GraphError> validate() const;
  std::expected<void, GraphError> validate_depth(std::size_t depth) const;

  // The canonical encoding, unchecked.
  std::string to_string() const;
  // Kind name and payload: Integer("42"), Tuple([Null, Boolean(true)]).
  std::string debug() const;

  friend bool operator==(const ExternalId& a, const ExternalId& b) { return compare(a, b) == 0; }
  friend std::strong_ordering operator<=>(const ExternalId& a, const ExternalId& b) {
    const int c = compare(a, b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  // Negative, zero or positive by the total order.
  static int compare(const ExternalId& a, const ExternalId& b);

  // Writes the canonical encoding to any sink with write(string_view);
  // stops early once `sink.full()` is true.
  template <typename S>
  void encode(S& sink) const;

 private:
  static ExternalId with_text(Kind kind, std::string text);

  Kind kind_ = Kind::Null;
  std::uint64_t bits_ = 0;  // Boolean (0 or 1) and Float
  std::string text_;
  std::vector<ExternalId> elements_;
};

std::expected<void, GraphError> validate_integer(std::string_view text);
std::expected<std::string, GraphError> decode_hex(std::string_view text);

std::string_view kind_type_name(ExternalId::Kind kind);  // "integer", "frozenset", ...

// `text` as a JSON string with minimal escaping, as debug forms show text.
std::string quoted(std::string_view text);

template <typename S>
void ExternalId::encode(S& sink) const {
  static constexpr char kHex[] = "0123456789abcdef";
  sink.write(R"({"__quarn_external_id_v1":{"type":")");
  sink.write(kind_type_name(kind_));
  if (kind_ == Kind::Null) {
    sink.write("\"}}");
    return;
  }
  sink.write("\",\"value\":");
  switch (kind_) {
    case Kind::Null: break;
    case Kind::Boolean: sink.write(bits_ != 0 ? "true" : "false"); break;
    case Kind::Integer:
    case Kind::String: json::write_string(sink, text_); break;
    case Kind::Float: {
      char digits[18];
      digits[0] = digits[17] = '"';
      for (int i = 0; i < 16; ++i) digits[16 - i] = kHex[(bits_ >> (4 * i)) & 15];
      sink.write(std::string_view(digits, 18));
      break;
    }
    case Kind::Bytes: {
      sink.write("\"");
      char pair[2];
      for (unsigned char b : text_) {
        if (sink.full()) return;
        pair[0] = kHex[b >> 4];
        pair[1] = kHex[b & 15];
        sink.write(std::string_view(pair, 2));
      }
      sink.write("\"");
      break;
    }
    case Kind::Tuple:
    case Kind::FrozenSet: {
      sink.write("[");
      bool first = true;
      for (const ExternalId& element : elements_) {
        if (sink.full()) return;
        if (!first) sink.write(",");
        first = false;
        element.encode(sink);
      }
      sink.write("]");
      break;
    }
  }
  sink.write("}}");
}

}  // namespace quarn::graph
