#include "voreldb/utils.h"

#include <fmt/format.h>

#include <vector>

namespace voreldb {

std::string format_bytes_si(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  double x = static_cast<double>(bytes) / 1000.0;
  std::size_t k = 1;
  while (x >= 1000.0 && k < 6) {
    x /= 1000.0;
    ++k;
  }
  return fmt::format("{:.2f} {}", x, kUnits[k]);
}

quarn::base::Bytes clamp_allocated_size_bytes(const quarn::base::Bytes& bytes) {
  if (bytes.empty()) return {};
  return quarn::base::Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace voreldb
