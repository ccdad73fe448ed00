#include "db/execution/row_mode_cap.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/bytes.h"
#include "base/try.h"
#include "db/encoding/v1/utf8.h"

namespace quarn::db::execution {
namespace {

// The text without leading and trailing Unicode White_Space. REQUIRES:
// valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto c = encoding::v1::decode_utf8_char(text, begin);
    if (!c || !encoding::v1::is_white_space(c->code_point)) break;
    begin += c->length;
  }
  std::size_t end = begin;
  // The end of the last character that is not white space.
  for (std::size_t offset = begin; offset < text.size();) {
    auto c = encoding::v1::decode_utf8_char(text, offset);
    if (!c) return text.substr(begin);
    offset += c->length;
    if (!encoding::v1::is_white_space(c->code_point)) end = offset;
  }
  return text.substr(begin, end - begin);
}

// An optional "+", then one or more ASCII digits, below 2^64.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

QuarnDbError invalid_row_mode_cap(std::string detail) {
  return QuarnDbError::query(
      fmt::format("{} must be a positive integer; {}", kRowModeMaxRowsVariable, detail));
}

std::expected<std::optional<std::uint64_t>, QuarnDbError> RowModeMaxRowsSetting::resolve(
    const EnvironmentLookup& lookup) {
  switch (state_) {
    case State::Unlimited:
      return std::nullopt;
    case State::Limited:
      return cap_;
    case State::Unresolved:
      break;
  }
  const std::optional<std::string> raw = lookup(kRowModeMaxRowsVariable);
  if (!raw) {
    state_ = State::Unlimited;
    return std::nullopt;
  }
  if (!encoding::v1::is_valid_utf8(base::as_bytes(*raw))) {
    return std::unexpected(invalid_row_mode_cap("value is not valid unicode"));
  }
  const std::optional<std::uint64_t> parsed = parse_u64(trim_white_space(*raw));
  if (!parsed || *parsed == 0)
    return std::unexpected(invalid_row_mode_cap(fmt::format("got `{}`", *raw)));
  state_ = State::Limited;
  cap_ = *parsed;
  return cap_;
}

std::expected<void, QuarnDbError> enforce_row_mode_cap(RowModeMaxRowsSetting& setting,
                                                       const EnvironmentLookup& lookup,
                                                       std::string_view op_name,
                                                       const ExecutionValue& value) {
  if (!value.is_stream()) return {};
  const std::vector<ExecutionRow>& rows = value.as_stream();
  if (std::none_of(rows.begin(), rows.end(),
                   [](const ExecutionRow& row) { return row.has_bindings(); })) {
    return {};
  }
  const std::optional<std::uint64_t> cap = QUARN_TRY(setting.resolve(lookup));
  if (!cap || rows.size() <= *cap) return {};
  return std::unexpected(
      QuarnDbError::query(fmt::format("{} produced {} row-mode rows, exceeding {}={}", op_name,
                                      rows.size(), kRowModeMaxRowsVariable, *cap)));
}

}  // namespace quarn::db::execution
