// Field norms: a field's length in tokens, kept as one byte per document.
// The byte is an id into a fixed table of 256 increasing lengths, exact up
// to 39 and coarser above (each group of 8 ids doubles the step).
//
// Thread-safety: constant data and pure functions.
#pragma once

#include <array>
#include <cstdint>

namespace orvane {

namespace fieldnorm_detail {
constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t id = 0; id < 256; ++id) {
    if (id < 24) {
      table[id] = id;
      continue;
    }
    const std::uint32_t i = id - 24;
    table[id] = 24 + (i < 8 ? i : ((i % 8) + 8) << (i / 8 - 1));
  }
  return table;
}
}  // namespace fieldnorm_detail

inline constexpr std::array<std::uint32_t, 256> kFieldNormTable = fieldnorm_detail::make_table();

// The length id `id` stands for.
constexpr std::uint32_t id_to_fieldnorm(std::uint8_t id) { return kFieldNormTable[id]; }
// The largest id whose length is at most `fieldnorm`.
std::uint8_t fieldnorm_to_id(std::uint32_t fieldnorm);

}  // namespace orvane
