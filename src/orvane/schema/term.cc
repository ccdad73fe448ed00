#include "orvane/schema/term.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/program_fault.h"
#include "json/float_text.h"
#include "json/utf8.h"
#include "orvane/common/io_error.h"
#include "orvane/schema/schema.h"

namespace orvane {
namespace {

constexpr std::uint64_t kHighBit = std::uint64_t{1} << 63;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

void append_be(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint64_t read_be(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes.first(8)) value = (value << 8) | b;
  return value;
}

[[noreturn]] void invalid_type_code() { quarn::base::program_fault("The term has an invalid type code"); }

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_utf8(std::span<const std::uint8_t> bytes) {
  return quarn::json::first_invalid_utf8(as_text(bytes)) == quarn::json::kAllValidUtf8;
}

std::string debug_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[quarn::json::kMaxFloatText];
  return std::string(buffer, quarn::json::format_f64(buffer, value));
}

}  // namespace

std::int64_t u64_to_i64(std::uint64_t value) { return static_cast<std::int64_t>(value ^ kHighBit); }

std::uint64_t f64_to_u64(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits & kHighBit) == 0 ? bits ^ kHighBit : ~bits;
}

double u64_to_f64(std::uint64_t value) {
  return std::bit_cast<double>((value & kHighBit) != 0 ? value ^ kHighBit : ~value);
}

std::int64_t date_term_nanos(DateTime date) {
  return date.into_timestamp_nanos() / kNanosPerSecond * kNanosPerSecond;
}

// --- ValueBytes ------------------------------------------------------------

std::optional<Type> ValueBytes::try_typ() const {
  if (bytes_.empty()) return std::nullopt;
  return type_from_code(bytes_[0]);
}

Type ValueBytes::typ() const {
  if (bytes_.empty()) quarn::base::program_fault("index out of bounds: the len is 0 but the index is 0");
  if (auto type = try_typ()) return *type;
  invalid_type_code();
}

std::optional<std::vector<std::uint8_t>> ValueBytes::value_bytes_payload() const {
  if (bytes_.empty()) return std::nullopt;
  const auto rest = bytes_.subspan(1);
  if (try_typ() == Type::Json) {
    const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (zero != rest.end()) {
      const auto nested = std::span(zero + 1, rest.end());
      if (nested.empty()) return std::nullopt;
      return std::vector<std::uint8_t>(nested.begin() + 1, nested.end());
    }
  }
  return std::vector<std::uint8_t>(rest.begin(), rest.end());
}

std::optional<std::uint64_t> ValueBytes::fixed8(Type type) const {
  if (try_typ() != type || bytes_.size() != 9) return std::nullopt;
  return read_be(bytes_.subspan(1));
}

std::optional<std::uint64_t> ValueBytes::as_u64() const { return fixed8(Type::U64); }

std::optional<std::int64_t> ValueBytes::as_i64() const {
  if (auto v = fixed8(Type::I64)) return u64_to_i64(*v);
  return std::nullopt;
}

std::optional<double> ValueBytes::as_f64() const {
  if (auto v = fixed8(Type::F64)) return u64_to_f64(*v);
  return std::nullopt;
}

std::optional<bool> ValueBytes::as_bool() const {
  if (auto v = fixed8(Type::Bool)) return *v != 0;
  return std::nullopt;
}

std::optional<DateTime> ValueBytes::as_date() const {
  if (auto v = fixed8(Type::Date)) return DateTime::from_timestamp_nanos(u64_to_i64(*v));
  return std::nullopt;
}

std::optional<std::string_view> ValueBytes::as_str() const {
  if (try_typ() != Type::Str || !is_utf8(bytes_.subspan(1))) return std::nullopt;
  return as_text(bytes_.subspan(1));
}

std::optional<Facet> ValueBytes::as_facet() const {
  if (try_typ() != Type::Facet || !is_utf8(bytes_.subspan(1))) return std::nullopt;
  return Facet::from_encoded(std::string(as_text(bytes_.subspan(1))));
}

std::optional<std::span<const std::uint8_t>> ValueBytes::as_bytes() const {
  if (try_typ() != Type::Bytes) return std::nullopt;
  return bytes_.subspan(1);
}

std::optional<Ipv6Addr> ValueBytes::as_ip_addr() const {
  if (try_typ() != Type::IpAddr || bytes_.size() != 17) return std::nullopt;
  Ipv6Addr addr;
  std::copy(bytes_.begin() + 1, bytes_.end(), addr.octets.begin());
  return addr;
}

std::optional<std::pair<std::string_view, ValueBytes>> ValueBytes::as_json() const {
  if (try_typ() != Type::Json) return std::nullopt;
  const auto rest = bytes_.subspan(1);
  const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (zero == rest.end()) return std::nullopt;
  const ValueBytes nested(std::span(zero + 1, rest.end()));
  const auto nested_type = nested.try_typ();
  if (!nested_type || *nested_type == Type::Json) return std::nullopt;
  const auto path = std::span(rest.begin(), zero);
  return std::pair(as_text(path), nested);
}

void ValueBytes::debug_value_bytes(std::string& out) const {
  const Type type = typ();
  fmt::format_to(std::back_inserter(out), "type={}, ", type_name(type));
  switch (type) {
    case Type::Str:
      if (auto text = as_str()) out += debug_quote(*text);
      break;
    case Type::U64:
      if (auto v = as_u64()) fmt::format_to(std::back_inserter(out), "{}", *v);
      break;
    case Type::I64:
      if (auto v = as_i64()) fmt::format_to(std::back_inserter(out), "{}", *v);
      break;
    case Type::F64:
      if (auto v = as_f64()) out += debug_f64(*v);
      break;
    case Type::Bool:
      if (auto v = as_bool()) out += *v ? "true" : "false";
      break;
    case Type::Date:
      if (auto v = as_date()) out += v->debug();
      break;
    case Type::Facet:
      if (auto v = as_facet()) out += v->debug();
      break;
    case Type::Bytes:
      if (auto v = as_bytes()) fmt::format_to(std::back_inserter(out), "[{}]", fmt::join(*v, ", "));
      break;
    case Type::IpAddr:
      if (auto v = as_ip_addr()) out += v->to_string();
      break;
    case Type::Json:
      if (auto json = as_json()) {
        std::string path(json->first);
        std::replace(path.begin(), path.end(), '\x01', '.');
        fmt::format_to(std::back_inserter(out), "path={}, ", path);
        json->second.debug_value_bytes(out);
      }
      break;
  }
}

// --- Term ------------------------------------------------------------------

Term Term::from_field_u64(Field field, std::uint64_t value) {
  Term term(field, Type::U64, 8);
  append_be(term.bytes_, value);
  return term;
}

Term Term::from_field_i64(Field field, std::int64_t value) {
  Term term(field, Type::I64, 8);
  append_be(term.bytes_, i64_to_u64(value));
  return term;
}

Term Term::from_field_f64(Field field, double value) {
  Term term(field, Type::F64, 8);
  append_be(term.bytes_, f64_to_u64(value));
  return term;
}

Term Term::from_field_bool(Field field, bool value) {
  Term term(field, Type::Bool, 8);
  append_be(term.bytes_, value ? 1 : 0);
  return term;
}

Term Term::from_field_date(Field field, DateTime value) {
  Term term(field, Type::Date, 8);
  append_be(term.bytes_, i64_to_u64(date_term_nanos(value)));
  return term;
}

Term Term::from_field_text(Field field, std::string_view text) {
  Term term(field, Type::Str, text.size());
  term.bytes_.insert(term.bytes_.end(), text.begin(), text.end());
  return term;
}

Term Term::from_facet(Field field, const Facet& facet) {
  Term term(field, Type::Facet, facet.encoded_str().size());
  const std::string& encoded = facet.encoded_str();
  term.bytes_.insert(term.bytes_.end(), encoded.begin(), encoded.end());
  return term;
}

Term Term::from_field_bytes(Field field, std::span<const std::uint8_t> bytes) {
  return from_field_typed_bytes(field, Type::Bytes, bytes);
}

Term Term::from_field_ip_addr(Field field, const Ipv6Addr& addr) {
  return from_field_typed_bytes(field, Type::IpAddr, addr.octets);
}

Term Term::from_field_json(Field field, std::string_view path, ValueBytes nested) {
  Term term(field, Type::Json, path.size() + 1 + nested.as_slice().size());
  term.bytes_.insert(term.bytes_.end(), path.begin(), path.end());
  term.bytes_.push_back(0);
  const auto nested_bytes = nested.as_slice();
  term.bytes_.insert(term.bytes_.end(), nested_bytes.begin(), nested_bytes.end());
  return term;
}

Term Term::from_field_typed_bytes(Field field, Type type, std::span<const std::uint8_t> value) {
  Term term(field, type, value.size());
  term.bytes_.insert(term.bytes_.end(), value.begin(), value.end());
  return term;
}

std::span<const std::uint8_t> Term::serialized_value_bytes() const {
  if (bytes_.empty()) quarn::base::program_fault("range start index 1 out of range for slice of length 0");
  return std::span(bytes_).subspan(1);
}

std::optional<std::string_view> Term::get_json_path() const {
  if (value().try_typ() != Type::Json) return std::nullopt;
  const auto rest = serialized_value_bytes();
  const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (zero == rest.end()) return std::nullopt;
  return as_text(std::span(rest.begin(), zero));
}

std::string Term::get_full_path(const Schema& schema) const {
  std::string path = schema.get_field_entry(field_).name();
  if (auto json_path = get_json_path()) {
    path.push_back('.');
    path.append(*json_path);
  }
  return path;
}

std::string Term::debug() const {
  std::string out = fmt::format("Term(field={}, ", field_.field_id());
  value().debug_value_bytes(out);
  out.push_back(')');
  return out;
}

}  // namespace orvane
