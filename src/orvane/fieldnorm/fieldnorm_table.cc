#include "orvane/fieldnorm/fieldnorm_table.h"

#include <algorithm>

namespace orvane {

std::uint8_t fieldnorm_to_id(std::uint32_t fieldnorm) {
  // Entry 0 is 0, so some entry is always <= the length.
  const auto after = std::upper_bound(kFieldNormTable.begin(), kFieldNormTable.end(), fieldnorm);
  return static_cast<std::uint8_t>(after - kFieldNormTable.begin() - 1);
}

}  // namespace orvane
