#include "db/encoding/v1/property/property_value.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <chrono>
#include <cmath>

#include "base/program_fault.h"
#include "db/encoding/v1/error.h"

namespace quarn::db::encoding::v1 {

namespace {

using Kind = PropertyValue::Kind;

template <typename T, typename V>
const T& get_or_fault(const V& value, const char* what) {
  const T* p = std::get_if<T>(&value);
  if (p == nullptr) base::program_fault(fmt::format("PropertyValue accessor {} used on another kind", what));
  return *p;
}

std::weak_ordering order_doubles(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::weak_ordering::equivalent;
  if (a < b) return std::weak_ordering::less;
  if (a > b) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

bool is_number(Kind k) { return k == Kind::I64 || k == Kind::F64 || k == Kind::F32; }

std::string shortest(double v, std::chars_format format) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, format);
  return std::string(buf, r.ptr);
}
std::string shortest(float v, std::chars_format format) {
  char buf[100];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, format);
  return std::string(buf, r.ptr);
}

// "1.5e-05" -> "1.5e-5", "1e+16" -> "1e16".
std::string tidy_exponent(const std::string& scientific) {
  const auto e = scientific.find('e');
  if (e == std::string::npos) return scientific;
  std::string out = scientific.substr(0, e + 1);
  std::size_t i = e + 1;
  if (scientific[i] == '+') {
    ++i;
  } else if (scientific[i] == '-') {
    out += '-';
    ++i;
  }
  while (i + 1 < scientific.size() && scientific[i] == '0') ++i;
  out += scientific.substr(i);
  return out;
}

template <typename F>
std::string format_debug_float(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  const F magnitude = std::fabs(v);
  if (magnitude != 0 && (magnitude < F(1e-4) || magnitude >= F(1e16))) {
    return tidy_exponent(shortest(v, std::chars_format::scientific));
  }
  std::string out = shortest(v, std::chars_format::fixed);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

template <typename Seq, typename Fn>
std::string debug_list(const Seq& seq, Fn&& item) {
  std::string out = "[";
  bool first = true;
  for (const auto& v : seq) {
    if (!first) out += ", ";
    first = false;
    out += item(v);
  }
  out += ']';
  return out;
}

}  // namespace

bool PropertyValue::as_bool() const { return get_or_fault<bool>(value_, "as_bool"); }
std::int64_t PropertyValue::as_i64() const { return get_or_fault<std::int64_t>(value_, "as_i64"); }
std::int64_t PropertyValue::as_date_time() const {
  return get_or_fault<DateTimeMillis>(value_, "as_date_time").millis;
}
double PropertyValue::as_double() const {
  if (const auto* f = std::get_if<F32Widened>(&value_)) return f->value;
  return get_or_fault<double>(value_, "as_double");
}
const std::string& PropertyValue::as_string() const {
  return get_or_fault<std::string>(value_, "as_string");
}
const std::vector<std::uint8_t>& PropertyValue::as_bytes() const {
  return get_or_fault<ByteString>(value_, "as_bytes").bytes;
}
const std::vector<std::int64_t>& PropertyValue::as_i64_array() const {
  return get_or_fault<std::vector<std::int64_t>>(value_, "as_i64_array");
}
const std::vector<double>& PropertyValue::as_f64_array() const {
  return get_or_fault<std::vector<double>>(value_, "as_f64_array");
}
const std::vector<float>& PropertyValue::as_f32_array() const {
  return get_or_fault<std::vector<float>>(value_, "as_f32_array");
}
const std::vector<std::string>& PropertyValue::as_string_array() const {
  return get_or_fault<std::vector<std::string>>(value_, "as_string_array");
}
const PropertyValue::Array& PropertyValue::as_array() const {
  return get_or_fault<Array>(value_, "as_array");
}
const PropertyValue::Object& PropertyValue::as_object() const {
  return get_or_fault<Object>(value_, "as_object");
}

std::optional<double> PropertyValue::as_f64() const {
  switch (kind()) {
    case Kind::I64: return static_cast<double>(as_i64());
    case Kind::F64:
    case Kind::F32: return as_double();
    default: return std::nullopt;
  }
}

std::weak_ordering PropertyValue::compare(const PropertyValue& other) const {
  const Kind a = kind();
  const Kind b = other.kind();
  if (a == Kind::Bool && b == Kind::Bool) return as_bool() <=> other.as_bool();
  if (a == Kind::I64 && b == Kind::I64) return as_i64() <=> other.as_i64();
  if (a == Kind::DateTime && b == Kind::DateTime) return as_date_time() <=> other.as_date_time();
  if (is_number(a) && is_number(b)) return order_doubles(*as_f64(), *other.as_f64());
  if (a == Kind::String && b == Kind::String) {
    const int c = as_string().compare(other.as_string());
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
  }
  return std::weak_ordering::equivalent;
}

bool PropertyValue::eq_value(const PropertyValue& other) const {
  const Kind a = kind();
  const Kind b = other.kind();
  if (is_number(a) && is_number(b)) {
    if (a == Kind::I64 && b == Kind::I64) return as_i64() == other.as_i64();
    return *as_f64() == *other.as_f64();  // NaN equals nothing; 0.0 == -0.0
  }
  if (a != b) return false;
  return *this == other;
}

bool operator==(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::I64: return a.as_i64() == b.as_i64();
    case Kind::DateTime: return a.as_date_time() == b.as_date_time();
    case Kind::F64:
    case Kind::F32: return a.as_double() == b.as_double();
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Bytes: return a.as_bytes() == b.as_bytes();
    case Kind::I64Array: return a.as_i64_array() == b.as_i64_array();
    case Kind::F64Array: return a.as_f64_array() == b.as_f64_array();
    case Kind::F32Array: return a.as_f32_array() == b.as_f32_array();
    case Kind::StringArray: return a.as_string_array() == b.as_string_array();
    case Kind::Array: return a.as_array() == b.as_array();
    case Kind::Object: return a.as_object() == b.as_object();
  }
  return false;
}

std::string PropertyValue::to_display_string() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return as_bool() ? "true" : "false";
    case Kind::I64: return fmt::format("{}", as_i64());
    case Kind::DateTime: {
      auto text = format_rfc3339_millis(as_date_time());
      return text ? std::move(*text) : fmt::format("{}", as_date_time());
    }
    case Kind::F64:
    case Kind::F32: return format_f64_display(as_double());
    case Kind::String: return as_string();
    case Kind::Bytes: return fmt::format("<bytes:{}>", as_bytes().size());
    case Kind::I64Array: return fmt::format("<i64[{}]>", as_i64_array().size());
    case Kind::F64Array: return fmt::format("<f64[{}]>", as_f64_array().size());
    case Kind::F32Array: return fmt::format("<f32[{}]>", as_f32_array().size());
    case Kind::StringArray: return fmt::format("<str[{}]>", as_string_array().size());
    case Kind::Array: return fmt::format("<array[{}]>", as_array().size());
    case Kind::Object: return fmt::format("<object[{}]>", as_object().size());
  }
  return {};
}

std::string PropertyValue::to_debug_string() const {
  switch (kind()) {
    case Kind::Null: return "Null";
    case Kind::Bool: return fmt::format("Bool({})", as_bool());
    case Kind::I64: return fmt::format("I64({})", as_i64());
    case Kind::DateTime: return fmt::format("DateTime({})", as_date_time());
    case Kind::F64: return fmt::format("F64({})", format_f64_debug(as_double()));
    case Kind::F32: return fmt::format("F32({})", format_f64_debug(as_double()));
    case Kind::String: return fmt::format("String({})", debug_quoted(as_string()));
    case Kind::Bytes:
      return fmt::format("Bytes({})", debug_list(as_bytes(), [](std::uint8_t b) { return fmt::format("{}", b); }));
    case Kind::I64Array:
      return fmt::format("I64Array({})",
                         debug_list(as_i64_array(), [](std::int64_t v) { return fmt::format("{}", v); }));
    case Kind::F64Array:
      return fmt::format("F64Array({})", debug_list(as_f64_array(), [](double v) { return format_f64_debug(v); }));
    case Kind::F32Array:
      return fmt::format("F32Array({})", debug_list(as_f32_array(), [](float v) { return format_f32_debug(v); }));
    case Kind::StringArray:
      return fmt::format("StringArray({})",
                         debug_list(as_string_array(), [](const std::string& s) { return debug_quoted(s); }));
    case Kind::Array:
      return fmt::format("Array({})",
                         debug_list(as_array(), [](const PropertyValue& v) { return v.to_debug_string(); }));
    case Kind::Object: {
      std::string out = "Object({";
      bool first = true;
      for (const auto& [name, value] : as_object()) {
        if (!first) out += ", ";
        first = false;
        out += debug_quoted(name);
        out += ": ";
        out += value.to_debug_string();
      }
      out += "})";
      return out;
    }
  }
  return {};
}

std::expected<json::Value, std::string> PropertyValue::to_json() const {
  auto number = [](double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); };
  auto list = [](const auto& items, auto&& convert) {
    json::Value::Array out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(convert(item));
    return json::Value(std::move(out));
  };
  switch (kind()) {
    case Kind::Null: return json::Value(nullptr);
    case Kind::Bool: return json::Value(as_bool());
    case Kind::I64: return json::Value(as_i64());
    case Kind::DateTime: {
      auto text = format_rfc3339_millis(as_date_time());
      if (!text) {
        return std::unexpected(fmt::format("datetime millis '{}' cannot be rendered as RFC3339", as_date_time()));
      }
      return json::Value(std::move(*text));
    }
    case Kind::F64:
    case Kind::F32: return number(as_double());
    case Kind::String: return json::Value(as_string());
    case Kind::Bytes:
      return list(as_bytes(), [](std::uint8_t b) { return json::Value(static_cast<std::int64_t>(b)); });
    case Kind::I64Array: return list(as_i64_array(), [](std::int64_t v) { return json::Value(v); });
    case Kind::F64Array: return list(as_f64_array(), number);
    case Kind::F32Array: return list(as_f32_array(), [&](float v) { return number(static_cast<double>(v)); });
    case Kind::StringArray: return list(as_string_array(), [](const std::string& v) { return json::Value(v); });
    case Kind::Array: {
      json::Value::Array out;
      out.reserve(as_array().size());
      for (const auto& v : as_array()) {
        auto item = v.to_json();
        if (!item) return item;
        out.push_back(std::move(*item));
      }
      return json::Value(std::move(out));
    }
    case Kind::Object: {
      json::Value::Object out;
      for (const auto& [name, v] : as_object()) {
        auto item = v.to_json();
        if (!item) return item;
        out.emplace(name, std::move(*item));
      }
      return json::Value(std::move(out));
    }
  }
  return json::Value(nullptr);
}

std::string PropertyValue::to_index_string() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return as_bool() ? "true" : "false";
    case Kind::I64:
    case Kind::DateTime: {
      const std::int64_t v = kind() == Kind::I64 ? as_i64() : as_date_time();
      const std::uint64_t flipped = static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63);
      return fmt::format("{:020}", flipped);
    }
    case Kind::F64:
    case Kind::F32: return format_f64_index(as_double());
    case Kind::String: return as_string();
    default: return to_display_string();
  }
}

std::string property_value_to_index_string(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyValue::Kind::I64: return fmt::format("{:020}", value.as_i64());
    case PropertyValue::Kind::Bytes: return fmt::format("<bytes:[{}]>", fmt::join(value.as_bytes(), ", "));
    default: return value.to_index_string();
  }
}

std::string format_f64_display(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return shortest(v, std::chars_format::fixed);
}

std::string format_f64_debug(double v) { return format_debug_float(v); }
std::string format_f32_debug(float v) { return format_debug_float(v); }

std::string format_f64_index(double v) {
  std::string sign;
  std::string body;
  if (std::isnan(v)) {
    body = "NaN";
  } else {
    sign = std::signbit(v) ? "-" : "+";
    if (std::isinf(v)) {
      body = "inf";
    } else {
      char buf[64];
      const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 15);
      body = tidy_exponent(std::string(buf, r.ptr));
    }
  }
  const std::size_t used = sign.size() + body.size();
  return sign + std::string(used < 24 ? 24 - used : 0, '0') + body;
}

std::optional<std::string> format_rfc3339_millis(std::int64_t millis) {
  using namespace std::chrono;
  // Years 0000 to 9999: the range of the four-digit year.
  constexpr std::int64_t kMin = -62167219200000;  // 0000-01-01T00:00:00.000Z
  constexpr std::int64_t kMax = 253402300799999;  // 9999-12-31T23:59:59.999Z
  if (millis < kMin || millis > kMax) return std::nullopt;
  const sys_time<milliseconds> t{milliseconds{millis}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

}  // namespace quarn::db::encoding::v1
