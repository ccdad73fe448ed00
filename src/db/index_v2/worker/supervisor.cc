#include "db/index_v2/worker/supervisor.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/program_fault.h"
#include "db/index_v2/model/ids.h"

namespace quarn::db::index_v2::worker {

base::Duration restart_pause(std::uint32_t consecutive_failures) {
  // 10 ms * 2^12 already passes 30 s; larger shifts would only overflow.
  const std::uint32_t doublings = std::min<std::uint32_t>(consecutive_failures == 0 ? 0 : consecutive_failures - 1, 12);
  return std::min<base::Duration>(kFirstRestartPause * (std::int64_t{1} << doublings), kMaxRestartPause);
}

// ---- WorkerSignals ----

void WorkerSignals::wake_waiters_locked() {
  for (const auto& waiter : waiters_) waiter->wake();
}

void WorkerSignals::wake() {
  const std::lock_guard lock(mutex_);
  permit_ = true;
  wake_waiters_locked();
}

void WorkerSignals::stop() {
  const std::lock_guard lock(mutex_);
  stop_ = true;
  wake_waiters_locked();
}

void WorkerSignals::release_sender() {
  const std::lock_guard lock(mutex_);
  sender_gone_ = true;
  wake_waiters_locked();
}

bool WorkerSignals::stop_requested() const {
  const std::lock_guard lock(mutex_);
  return stop_ || sender_gone_;
}

template <class Ready>
WorkerSignals::Woken WorkerSignals::wait_for(const base::Clock& clock, std::optional<base::Instant> deadline,
                                             Ready ready) {
  const auto waker = base::Waker::create();
  std::unique_lock lock(mutex_);
  waiters_.push_back(waker);
  const auto unregister = [&] { std::erase(waiters_, waker); };
  while (true) {
    if (stop_ || sender_gone_) {
      unregister();
      return Woken::Stop;
    }
    if (ready()) {
      unregister();
      return Woken::Wake;
    }
    if (deadline && clock.monotonic_now() >= *deadline) {
      unregister();
      return Woken::Timeout;
    }
    lock.unlock();
    if (deadline) {
      clock.park_until(waker, *deadline);
    } else {
      waker->park();
    }
    lock.lock();
  }
}

WorkerSignals::Woken WorkerSignals::wait(const base::Clock& clock, std::optional<base::Instant> deadline) {
  return wait_for(clock, deadline, [this] { return std::exchange(permit_, false); });
}

bool WorkerSignals::pause_until(const base::Clock& clock, base::Instant deadline) {
  return wait_for(clock, deadline, [] { return false; }) == Woken::Stop;
}

// ---- Cycles ----

std::expected<void, QuarnDbError> IdleWorkerCycle::run(WorkerCycleContext& context) {
  while (context.signals.wait(context.clock, std::nullopt) != WorkerSignals::Woken::Stop) {
  }
  return {};
}

// ---- Supervisor ----

struct IndexWorkerSupervisor::Shared {
  WorkerSignals signals;
  std::mutex mutex;
  std::optional<std::string> fault;  // guarded by mutex
};

namespace {

struct SuperviseArgs {
  voreldb::Db db;
  IndexFamilyCapabilities capabilities;
  std::shared_ptr<ActiveTextMutationRegistry> registry;
  std::shared_ptr<IndexWorkerCycle> cycle;
  std::shared_ptr<const base::Clock> clock;
  base::Uuid writer_epoch;
};

void supervise_worker(const SuperviseArgs& args, WorkerSignals& signals) {
  std::uint64_t claim_sequence = 1;
  std::optional<base::Uuid> takeover_epoch;
  std::uint32_t failures_in_a_row = 0;
  while (true) {
    const base::Instant started = args.clock->monotonic_now();
    WorkerCycleContext context{args.db,    args.capabilities, args.registry, signals, *args.clock, args.writer_epoch,
                               takeover_epoch, claim_sequence};
    const auto ran = args.cycle->run(context);
    if (ran) return;
    if (args.clock->monotonic_now() - started >= kHealthyCycleRun) failures_in_a_row = 0;
    if (failures_in_a_row < UINT32_MAX) ++failures_in_a_row;
    base::logger(kWorkerLogTarget)
        .warn("index outbox worker cycle failed; restarting after termination [error={}, writer_epoch={}]",
              ran.error().to_string(), args.writer_epoch.to_string());
    takeover_epoch = args.writer_epoch;
    const base::Instant resume = args.clock->monotonic_now() + restart_pause(failures_in_a_row);
    if (signals.pause_until(*args.clock, resume)) return;
  }
}

}  // namespace

std::expected<std::unique_ptr<IndexWorkerSupervisor>, base::ThreadStartError> IndexWorkerSupervisor::start(
    voreldb::Db db, IndexFamilyCapabilities capabilities, std::shared_ptr<ActiveTextMutationRegistry> registry,
    std::shared_ptr<IndexWorkerCycle> cycle, std::shared_ptr<const base::Clock> clock) {
  const base::Uuid writer_epoch = model::detail::random_v4_uuid();
  auto shared = std::make_shared<Shared>();
  auto args = std::make_shared<SuperviseArgs>(SuperviseArgs{std::move(db), std::move(capabilities), std::move(registry),
                                                            std::move(cycle), std::move(clock), writer_epoch});
  auto thread = base::start_thread<std::thread>([shared, args] {
    try {
      supervise_worker(*args, shared->signals);
    } catch (const base::ProgramFault& fault) {
      const std::lock_guard lock(shared->mutex);
      shared->fault = fault.what();
    }
  });
  if (!thread) return std::unexpected(std::move(thread).error());
  std::unique_ptr<IndexWorkerSupervisor> supervisor(new IndexWorkerSupervisor(std::move(shared), writer_epoch));
  supervisor->thread_ = std::move(*thread);
  return supervisor;
}

IndexWorkerSupervisor::~IndexWorkerSupervisor() {
  if (!thread_.joinable()) return;
  shared_->signals.release_sender();
  thread_.detach();
}

void IndexWorkerSupervisor::wake() const { shared_->signals.wake(); }

std::optional<std::string> IndexWorkerSupervisor::stop() {
  if (!thread_.joinable()) return std::nullopt;
  shared_->signals.stop();
  thread_.join();
  std::optional<std::string> fault;
  {
    const std::lock_guard lock(shared_->mutex);
    fault = shared_->fault;
  }
  if (fault) base::logger(kWorkerLogTarget).warn("index outbox supervisor failed during shutdown [error={}]", *fault);
  return fault;
}

}  // namespace quarn::db::index_v2::worker
