// Round trip of one message between two threads over a pair of channels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>

#include "runtime/channel.h"

namespace quarn::runtime {
namespace {

void BM_ChannelPingPong(benchmark::State& state) {
  const std::size_t capacity = static_cast<std::size_t>(state.range(0));
  auto [ping_tx, ping_rx] = capacity == 0 ? unbounded_channel<std::uint64_t>() : bounded_channel<std::uint64_t>(capacity);
  auto [pong_tx, pong_rx] = capacity == 0 ? unbounded_channel<std::uint64_t>() : bounded_channel<std::uint64_t>(capacity);
  std::jthread echo([rx = std::move(ping_rx), tx = std::move(pong_tx)] {
    while (auto value = rx.recv()) {
      if (!tx.send(*value + 1)) return;
    }
  });
  std::uint64_t value = 0;
  for (auto _ : state) {
    if (!ping_tx.send(value)) state.SkipWithError("send failed");
    auto answer = pong_rx.recv();
    if (!answer || *answer != value + 1) state.SkipWithError("wrong answer");
    value = *answer;
  }
  ping_tx.close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelPingPong)->Arg(0)->Arg(1)->UseRealTime();

// Messages pushed and pulled by one thread: the cost without waking anyone.
void BM_ChannelSendRecvSameThread(benchmark::State& state) {
  auto [tx, rx] = unbounded_channel<std::uint64_t>();
  std::uint64_t value = 0;
  for (auto _ : state) {
    (void)tx.send(value);
    value = rx.try_recv().value() + 1;
  }
  benchmark::DoNotOptimize(value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelSendRecvSameThread);

}  // namespace
}  // namespace quarn::runtime
