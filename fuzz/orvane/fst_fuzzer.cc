// A transducer from outside: opened, streamed whole and from a lower bound.
// Any answer is fine except a crash, a read outside the bytes or a program
// fault. Input: one length byte L, L bytes of lower bound, the transducer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/fst/stream.h"

namespace {

// A damaged transducer can share nodes so that it holds exponentially many
// paths; the walk always ends, but the fuzzer stops early.
constexpr int kMaxPairs = 5000;

void drain(orvane::fst::StreamBuilder& builder) {
  auto stream = builder.into_stream();
  if (!stream) return;
  for (int i = 0; i < kMaxPairs; ++i) {
    auto next = stream->next();
    if (!next || !*next) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t bound_len = std::min<std::size_t>(data[0], size - 1);
  const orvane::fst::ByteView bound(data + 1, bound_len);
  const std::uint8_t* fst_data = data + 1 + bound_len;
  auto fst = orvane::fst::Fst::open(
      orvane::OwnedBytes(std::vector<std::uint8_t>(fst_data, data + size)));
  if (!fst) return 0;
  orvane::fst::StreamBuilder all(*fst);
  drain(all);
  orvane::fst::StreamBuilder from(*fst);
  from.ge(bound);
  drain(from);
  return 0;
}
