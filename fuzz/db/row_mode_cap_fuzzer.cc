// The row-mode cap variable: any value either gives a positive cap whose
// digits stand in the value, or a query error that leaves the setting
// unresolved. Never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/execution/row_mode_cap.h"

using namespace quarn::db::execution;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  RowModeMaxRowsSetting setting;
  const auto cap = setting.resolve([&](std::string_view) { return std::optional<std::string>(raw); });
  if (cap) {
    if (!cap->has_value() || **cap == 0) std::abort();
    if (setting.state() != RowModeMaxRowsSetting::State::Limited) std::abort();
    if (raw.find(std::to_string(**cap)) == std::string::npos) std::abort();
  } else {
    if (setting.state() != RowModeMaxRowsSetting::State::Unresolved) std::abort();
    if (cap.error().kind() != quarn::db::QuarnDbError::Kind::Query) std::abort();
  }
  return 0;
}
