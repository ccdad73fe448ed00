// A ".del" payload from outside: opened as a bitset and as an alive set,
// iterated, probed, and intersected with itself. Any answer is fine except a
// crash or a program fault; every element iterated is a member below
// max_value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvane/fastfield/alive_bitset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::OwnedBytes bytes(std::vector<std::uint8_t>(data, data + size));
  auto set = orvane::ReadOnlyBitSet::open(bytes);
  if (!set) return 0;
  std::uint64_t count = 0;
  set->for_each([&](std::uint32_t e) {
    if (e >= set->max_value() || !set->contains(e)) std::abort();
    ++count;
  });
  if (count > set->len()) std::abort();
  for (std::uint32_t probe : {0u, set->max_value(), set->max_value() + 64, 0xFFFFFFFFu}) (void)set->contains(probe);
  auto alive = orvane::AliveBitSet::open(bytes);
  if (!alive) std::abort();
  (void)orvane::intersect_alive_bitsets(*alive, *alive);
  orvane::BitSet full = orvane::BitSet::with_max_value_and_full(set->max_value() % 100000);
  full.intersect_update(*set);
  return 0;
}
