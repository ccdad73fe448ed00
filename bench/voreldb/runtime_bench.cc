// Costs of the engine runtime: messages through a background task, error
// conversion at the public boundary, and the object-store layers around a
// successful call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "objstore/memory_store.h"
#include "voreldb/executor.h"
#include "voreldb/objstore/stack.h"
#include "voreldb/public_error.h"

namespace voreldb {
namespace {

// Counts handled messages and wakes the benchmark when a batch is done.
class CountingHandler final : public MessageHandler<std::uint64_t> {
 public:
  struct Counter {
    std::mutex mutex;
    std::condition_variable done;
    std::uint64_t handled = 0;  // guarded by mutex
  };
  explicit CountingHandler(std::shared_ptr<Counter> counter) : counter_(std::move(counter)) {}
  std::expected<void, VorelDBError> handle(std::uint64_t) override {
    {
      std::lock_guard lock(counter_->mutex);
      ++counter_->handled;
    }
    counter_->done.notify_all();
    return {};
  }
  std::expected<void, VorelDBError> cleanup(MessageStream<std::uint64_t>&, const ClosedResult&) override {
    return {};
  }

 private:
  std::shared_ptr<Counter> counter_;
};

void BM_MessagesThroughATask(benchmark::State& state) {
  const auto batch = static_cast<std::uint64_t>(state.range(0));
  auto closed = std::make_shared<ClosedResultCell>();
  MessageHandlerExecutor executor(closed, std::make_shared<DefaultSystemClock>());
  auto counter = std::make_shared<CountingHandler::Counter>();
  auto [sender, receiver] = SafeSender<std::uint64_t>::unbounded_channel(closed->result_reader());
  (void)executor.add_handler<std::uint64_t>("bench", std::make_unique<CountingHandler>(counter), receiver);
  (void)executor.monitor_on();
  std::uint64_t target = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < batch; ++i) (void)sender.send(i);
    target += batch;
    std::unique_lock lock(counter->mutex);
    counter->done.wait(lock, [&] { return counter->handled >= target; });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(target));
  (void)executor.shutdown_task("bench");
}
BENCHMARK(BM_MessagesThroughATask)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

void BM_ErrorToPublic(benchmark::State& state) {
  const VorelDBError error = error_data::BackgroundTaskPanic{"l0_sst_uploader"};
  for (auto _ : state) {
    const Error converted(error);
    benchmark::DoNotOptimize(converted.to_string());
  }
}
BENCHMARK(BM_ErrorToPublic);

void BM_PutThroughTheStoreStack(benchmark::State& state) {
  auto memory = quarn::objstore::InMemoryStore::create();
  std::shared_ptr<quarn::objstore::ObjectStore> store = memory;
  std::stop_source stop;
  if (state.range(0) == 1) {
    store = instrumented_retrying_object_store(memory, MetricsRecorderHelper::noop(), ObjectStoreComponent::Db, false,
                                               std::make_shared<const DbRand>(1),
                                               std::make_shared<DefaultSystemClock>(), stop.get_token());
  }
  const auto location = quarn::objstore::Path::parse("bench/object").value();
  const auto payload = quarn::base::Bytes(std::vector<std::uint8_t>(4096, 7));
  quarn::objstore::PutOptions options;
  for (auto _ : state) benchmark::DoNotOptimize(store->put(location, payload, options));
  state.SetLabel(state.range(0) == 1 ? "retrying(instrumented(memory))" : "memory");
}
BENCHMARK(BM_PutThroughTheStoreStack)->Arg(0)->Arg(1);

}  // namespace
}  // namespace voreldb
