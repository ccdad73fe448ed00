// The index worker's supervisor on a manual clock: the restart pauses after
// failed cycles, wakes, stop and release.
#include "db/index_v2/worker/supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/program_fault.h"
#include "voreldb/db/builder.h"
#include "objstore/memory_store.h"

namespace quarn::db::index_v2::worker {
namespace {

using namespace std::chrono_literals;
using Woken = WorkerSignals::Woken;

TEST(RestartPause, DoublesFromTenMillisecondsUpToThirtySeconds) {
  const std::vector<std::pair<std::uint32_t, base::Duration>> cases = {
      {1, 10ms}, {2, 20ms}, {3, 40ms}, {4, 80ms}, {12, 20480ms}, {13, 30s}, {64, 30s}, {UINT32_MAX, 30s}};
  for (const auto& [failures, pause] : cases) EXPECT_EQ(restart_pause(failures), pause) << failures;
}

TEST(WorkerSignals, AWakeBeforeTheWaitIsKeptAndAStopWinsOverIt) {
  base::ManualClock clock;
  WorkerSignals signals;
  signals.wake();
  signals.wake();  // several wakes count as one
  EXPECT_EQ(signals.wait(clock, clock.monotonic_now()), Woken::Wake);
  EXPECT_EQ(signals.wait(clock, clock.monotonic_now()), Woken::Timeout);
  // A pause leaves a wake stored.
  signals.wake();
  EXPECT_FALSE(signals.pause_until(clock, clock.monotonic_now()));
  signals.stop();
  EXPECT_EQ(signals.wait(clock, std::nullopt), Woken::Stop);
  EXPECT_TRUE(signals.pause_until(clock, clock.monotonic_now() + 1h));
}

TEST(WorkerSignals, ADroppedSenderEndsEveryWait) {
  base::ManualClock clock;
  WorkerSignals signals;
  signals.release_sender();
  EXPECT_TRUE(signals.stop_requested());
  EXPECT_EQ(signals.wait(clock, std::nullopt), Woken::Stop);
}

// A worker cycle whose runs the test scripts and watches.
class ScriptedCycle final : public IndexWorkerCycle {
 public:
  // Each run fails unless `fail` is false; before failing it moves the
  // clock by `run_time`.
  explicit ScriptedCycle(std::shared_ptr<base::ManualClock> clock) : clock_(std::move(clock)) {}

  std::expected<void, QuarnDbError> run(WorkerCycleContext& context) override {
    std::unique_lock lock(mutex_);
    ++runs_;
    epochs_.push_back(context.takeover_epoch);
    sequences_.push_back(&context.claim_sequence);
    changed_.notify_all();
    if (fault_) base::program_fault("worker cycle broke");
    if (!fail_) {
      lock.unlock();
      while (context.signals.wait(context.clock, std::nullopt) != WorkerSignals::Woken::Stop) {
        const std::lock_guard relock(mutex_);
        ++wakes_;
        changed_.notify_all();
      }
      const std::lock_guard relock(mutex_);
      returned_ = true;
      changed_.notify_all();
      return {};
    }
    if (run_time_ > base::Duration::zero()) clock_->advance(run_time_);
    return std::unexpected(QuarnDbError::configuration("cycle failed"));
  }

  // Each wait is bounded in real time, so a missing run fails the test
  // instead of hanging it.
  void wait_for_runs(int count) { wait_for([&] { return runs_ >= count; }, "runs"); }
  void wait_for_wakes(int count) { wait_for([&] { return wakes_ >= count; }, "wakes"); }
  void wait_until_returned() { wait_for([&] { return returned_; }, "return"); }
  int runs() {
    const std::lock_guard lock(mutex_);
    return runs_;
  }
  void set(bool fail, base::Duration run_time = {}, bool fault = false) {
    const std::lock_guard lock(mutex_);
    fail_ = fail;
    run_time_ = run_time;
    fault_ = fault;
  }
  std::vector<std::optional<base::Uuid>> epochs() {
    const std::lock_guard lock(mutex_);
    return epochs_;
  }
  std::vector<std::uint64_t*> sequences() {
    const std::lock_guard lock(mutex_);
    return sequences_;
  }

 private:
  template <class Done>
  void wait_for(Done done, const char* what) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), done)) FAIL() << "no " << what << " within 30 s";
  }

  std::shared_ptr<base::ManualClock> clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
  int wakes_ = 0;
  bool returned_ = false;
  bool fail_ = true;
  bool fault_ = false;
  base::Duration run_time_{};
  std::vector<std::optional<base::Uuid>> epochs_;
  std::vector<std::uint64_t*> sequences_;
};

class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() {
    auto opened = voreldb::DbBuilder::create("db", objstore::InMemoryStore::create()).build();
    if (!opened) ADD_FAILURE() << opened.error().to_string();
    db_.emplace(std::move(*opened));
  }
  ~SupervisorTest() override { (void)db_->close(); }

  std::unique_ptr<IndexWorkerSupervisor> start() {
    auto started = IndexWorkerSupervisor::start(*db_, {}, std::make_shared<ActiveTextMutationRegistry>(), cycle_,
                                                clock_);
    EXPECT_TRUE(started.has_value());
    return std::move(*started);
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<ScriptedCycle> cycle_ = std::make_shared<ScriptedCycle>(clock_);
  std::optional<voreldb::Db> db_;
};

TEST_F(SupervisorTest, FailedCyclesRestartAfterDoublingPausesWithOneWarningEach) {
  base::LogCapture logs;
  auto supervisor = start();
  for (int failed = 1; failed <= 4; ++failed) {
    cycle_->wait_for_runs(failed);
    clock_->wait_for_waiters(1);
    const base::Duration pause = restart_pause(failed);
    clock_->advance(pause - 1ms);
    EXPECT_EQ(clock_->waiter_count(), 1u) << "restarted before " << pause.count() << " ns";
    EXPECT_EQ(cycle_->runs(), failed);
    clock_->advance(1ms);
  }
  cycle_->wait_for_runs(5);
  // Every restart carries the epoch it takes over and the one claim counter.
  const auto epochs = cycle_->epochs();
  EXPECT_FALSE(epochs[0].has_value());
  for (std::size_t i = 1; i < epochs.size(); ++i) EXPECT_EQ(epochs[i], supervisor->writer_epoch());
  const auto sequences = cycle_->sequences();
  EXPECT_EQ(*sequences[0], 1u);
  for (auto* sequence : sequences) EXPECT_EQ(sequence, sequences[0]);

  clock_->wait_for_waiters(1);
  // A stop ends the 80 ms pause at once.
  EXPECT_EQ(supervisor->stop(), std::nullopt);
  std::size_t warnings = 0;
  for (const auto& entry : logs.entries()) {
    if (entry.target == kWorkerLogTarget &&
        entry.message.starts_with("index outbox worker cycle failed; restarting after termination [error=Configuration "
                                  "error: cycle failed, writer_epoch=" +
                                  supervisor->writer_epoch().to_string())) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 5u);
}

TEST_F(SupervisorTest, ACycleThatRanAMinuteRestartsAfterTheFirstPause) {
  auto supervisor = start();
  for (int failed = 1; failed <= 3; ++failed) {
    cycle_->wait_for_runs(failed);
    clock_->wait_for_waiters(1);
    // The fourth run takes a minute before it fails.
    if (failed == 3) cycle_->set(/*fail=*/true, /*run_time=*/60s);
    clock_->advance(restart_pause(failed));
  }
  cycle_->wait_for_runs(4);
  cycle_->set(/*fail=*/true);
  clock_->wait_for_waiters(1);
  clock_->advance(10ms);
  cycle_->wait_for_runs(5);
  EXPECT_EQ(supervisor->stop(), std::nullopt);
}

TEST_F(SupervisorTest, AWakeDuringABusyCycleIsNotLostAndStopEndsTheCycle) {
  cycle_->set(/*fail=*/false);
  auto supervisor = start();
  supervisor->wake();  // possibly before the cycle waits: kept
  cycle_->wait_for_wakes(1);
  supervisor->wake();
  cycle_->wait_for_wakes(2);
  base::LogCapture logs;
  EXPECT_EQ(supervisor->stop(), std::nullopt);
  EXPECT_EQ(cycle_->runs(), 1);
  EXPECT_TRUE(logs.entries().empty());
  EXPECT_EQ(supervisor->stop(), std::nullopt);  // a second stop does nothing
}

TEST_F(SupervisorTest, AReleasedSupervisorsThreadEndsAtItsNextWait) {
  cycle_->set(/*fail=*/false);
  auto supervisor = start();
  cycle_->wait_for_runs(1);
  supervisor.reset();
  cycle_->wait_until_returned();
}

TEST_F(SupervisorTest, AnInternalFaultIsReportedAtStop) {
  cycle_->set(/*fail=*/true, {}, /*fault=*/true);
  base::LogCapture logs;
  auto supervisor = start();
  cycle_->wait_for_runs(1);
  EXPECT_EQ(supervisor->stop(), std::optional<std::string>("worker cycle broke"));
  EXPECT_TRUE(logs.contains(base::LogLevel::warn, kWorkerLogTarget,
                            "index outbox supervisor failed during shutdown [error=worker cycle broke]"));
}

TEST(ActiveTextMutationRegistry, OneOwnerPerIntent) {
  ActiveTextMutationRegistry registry;
  const model::TextUploadIntentId intent(base::Uuid::from_u64_pair(7, 7));
  const base::Uuid first = base::Uuid::from_u64_pair(1, 1);
  EXPECT_TRUE(registry.register_owner(intent, first));
  EXPECT_FALSE(registry.register_owner(intent, base::Uuid::from_u64_pair(2, 2)));
  EXPECT_EQ(registry.owner_of(intent), first);
  registry.release(intent);
  EXPECT_EQ(registry.owner_of(intent), std::nullopt);
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace quarn::db::index_v2::worker
