// Skip index bytes from outside: split into layers and every layer walked,
// then the same bytes decoded as a run of checkpoint blocks. Any answer is
// fine except a crash or a program fault; decoded checkpoints are contiguous.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvane/store/skip_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  if (auto index = orvane::SkipIndex::open(orvane::OwnedBytes(bytes))) {
    for (const orvane::OwnedBytes& layer : index->layers()) {
      orvane::LayerCursor cursor(layer);
      while (true) {
        auto next = cursor.next();
        if (!next || !*next) break;
      }
    }
    (void)index->all_checkpoints();
  }
  orvane::ByteView rest(bytes);
  while (!rest.empty()) {
    const std::size_t before = rest.size();
    auto block = orvane::CheckpointBlock::deserialize(rest);
    if (!block) break;
    if (rest.size() >= before) std::abort();
    const auto& checkpoints = block->checkpoints();
    for (std::size_t i = 1; i < checkpoints.size(); ++i) {
      if (!checkpoints[i].follows(checkpoints[i - 1])) std::abort();
    }
  }
  return 0;
}
