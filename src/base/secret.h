// A text that must never reach a log line or an error message: credentials,
// signing keys, tokens. Formatting it with fmt (and so with the loggers)
// prints a fixed placeholder; only `expose()` gives the text.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace quarn::base {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}

  // The text itself, for the one place that uses it (signing, a request).
  const std::string& expose() const { return value_; }
  bool empty() const { return value_.empty(); }

  friend bool operator==(const Secret&, const Secret&) = default;

 private:
  std::string value_;
};

}  // namespace quarn::base

template <>
struct fmt::formatter<quarn::base::Secret> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const quarn::base::Secret&, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format("<redacted>", ctx);
  }
};
