#include "orvane/common/byte_count.h"

#include <fmt/format.h>

namespace orvane {

std::string ByteCount::human_readable() const {
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000'000'000, "PB"},
                                    {1'000'000'000'000, "TB"},
                                    {1'000'000'000, "GB"},
                                    {1'000'000, "MB"},
                                    {1'000, "KB"}};
  for (const Unit& unit : kUnits) {
    if (bytes_ >= unit.size) {
      return fmt::format("{:.2f} {}", static_cast<double>(bytes_) / static_cast<double>(unit.size), unit.name);
    }
  }
  return fmt::format("{} B", bytes_);
}

}  // namespace orvane
