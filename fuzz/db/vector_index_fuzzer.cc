// Stored vector items and index metadata: every decode either fails with an
// error value or gives an item the metric can measure, and decoded metadata
// always yields a graph state or a settings error.
//
// The first input byte picks the metric and how the expected dimension is
// chosen; the rest is the stored value.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "db/search/vector/item.h"
#include "db/search/vector/metadata.h"
#include "db/search/vector/neighbor_set.h"
#include "db/search/vector/parameters.h"

using namespace quarn::db::search::vector;

namespace {

template <class D>
void decode_and_measure(quarn::base::ByteView value, std::size_t dimension) {
  const auto borrowed = decode_item_borrowed<D>(value, dimension);
  const auto owned = decode_item<D>(value, dimension);
  if (borrowed.has_value() != owned.has_value()) std::abort();
  if (!borrowed) {
    if (borrowed.error() != owned.error()) std::abort();
    return;
  }
  if (dimension == 0) return;  // an item without components is never measured
  const float self = D::distance(borrowed->view(), owned->view());
  // A cosine item of the zero vector measures NaN, which candidates refuse;
  // anything else a decoded item measures against itself is a valid score.
  const auto candidate = Candidate::try_new(1, self);
  if (!candidate && (D::kTag != Cosine::kTag || borrowed->header() != 0)) std::abort();
  const auto lookup = [&](std::uint64_t) -> const Item<D>* { return &*owned; };
  if (candidate) {
    const auto chosen = select_diverse<D>({*candidate, *candidate}, lookup, 2);
    if (chosen && chosen->size() != 2) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const quarn::base::ByteView value(data + 1, size - 1);
  // Mostly the dimension the value holds, so decoding reaches the later checks.
  const std::size_t dimension =
      (selector & 0x0C) == 0 ? selector >> 4 : (value.size() >= 4 ? (value.size() - 4) / 4 : 0);
  switch (selector % 3) {
    case 0:
      decode_and_measure<Cosine>(value, dimension);
      break;
    case 1:
      decode_and_measure<Euclidean>(value, dimension);
      break;
    default:
      decode_and_measure<Manhattan>(value, dimension);
      break;
  }

  if (const auto metadata = decode_metadata(value)) {
    (void)metadata->validated_state();
    // The record conversion is exact (floats by bit pattern).
    const VectorIndexMetadata back = VectorIndexMetadata::from_record(metadata->to_record());
    if (!VectorIndexConfig::has_same_physical_contract(back.config, metadata->config) ||
        back.entry_point != metadata->entry_point || back.max_layer != metadata->max_layer ||
        back.populated_marker != metadata->populated_marker) {
      std::abort();
    }
  }

  // A stored neighbour row read as big-endian ids.
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i + 8 <= value.size(); i += 8) {
    std::uint64_t id = 0;
    for (std::size_t k = 0; k < 8; ++k) id = (id << 8) | value[i + k];
    ids.push_back(id);
  }
  if (const auto set = NeighborSet::try_from_deployed(selector, 1 + (selector >> 3), ids)) {
    const auto same = set->difference(*set);
    if (!same || !same->first.empty() || !same->second.empty()) std::abort();
  }
  return 0;
}
