// The row-mode cap: how many rows one step may output when its rows carry
// bindings. Set by the environment variable QUARN_ROW_MODE_MAX_ROWS (a
// positive decimal count); absent means no cap.
//
// The variable is read through a lookup the caller supplies (the execution
// host's), never from the process environment directly, so tests can set it
// without touching the environment of a running process.
//
// Thread-compatible: one setting belongs to one execution context.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.h"
#include "db/execution/value.h"

namespace quarn::db::execution {

inline constexpr std::string_view kRowModeMaxRowsVariable = "QUARN_ROW_MODE_MAX_ROWS";

// The raw bytes of an environment variable, or nothing when it is absent.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

class RowModeMaxRowsSetting {
 public:
  enum class State : std::uint8_t { Unresolved, Unlimited, Limited };

  // Unresolved.
  RowModeMaxRowsSetting() = default;

  // The cap (nothing when there is none). Unresolved reads the variable:
  // absent becomes Unlimited, a positive count becomes Limited; a value that
  // is not a positive count is a query error and leaves the setting
  // Unresolved, so a later call reads it again.
  std::expected<std::optional<std::uint64_t>, QuarnDbError> resolve(
      const EnvironmentLookup& lookup);

  State state() const { return state_; }
  // The cap of a Limited setting; 0 otherwise.
  std::uint64_t cap() const { return cap_; }

 private:
  State state_ = State::Unresolved;
  std::uint64_t cap_ = 0;
};

// "QUARN_ROW_MODE_MAX_ROWS must be a positive integer; {detail}".
QuarnDbError invalid_row_mode_cap(std::string detail);

// Fails when `value` is a stream holding a row with bindings and more rows
// (counting all of them) than the cap: "{op_name} produced {n} row-mode
// rows, exceeding QUARN_ROW_MODE_MAX_ROWS={cap}". The variable is read only
// when such a row is present.
std::expected<void, QuarnDbError> enforce_row_mode_cap(RowModeMaxRowsSetting& setting,
                                                       const EnvironmentLookup& lookup,
                                                       std::string_view op_name,
                                                       const ExecutionValue& value);

}  // namespace quarn::db::execution
