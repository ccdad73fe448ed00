// The writer handle's grip on its index worker: `IndexWorkerSupervisor`
// starts the worker's thread, wakes it after index statements and stops it
// at close. Inside the thread the supervising loop runs worker cycles one
// after the other: a cycle that fails is logged and replaced by a fresh one,
// so one broken item or one storage error never ends index work for the life
// of the handle.
//
// After the k-th failed cycle in a row the loop pauses
// min(10 ms * 2^(k-1), 30 s) before the next one; a cycle that ran for 60 s
// or longer before it failed counts as the first of a new row. A stop ends
// any pause at once. One warning per failed cycle.
//
// The cycle itself is an interface (`IndexWorkerCycle`) so the outbox can
// install the real one; `IdleWorkerCycle` claims nothing and only waits for
// a stop, consuming wakes.
//
// Releasing a supervisor without `stop` detaches its thread: the thread ends
// at its next wait, which finds the stop signal's sender gone.
//
// Thread-safety: `wake` may be called from any thread; `stop` once, by the
// owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/thread.h"
#include "base/uuid.h"
#include "base/waker.h"
#include "db/error.h"
#include "db/index_v2/worker/active_text_mutations.h"
#include "db/index_v2/worker/capabilities.h"
#include "voreldb/db/db_inner.h"

namespace quarn::db::index_v2::worker {

inline constexpr std::string_view kWorkerLogTarget = "db::index_v2::worker";
inline constexpr base::Duration kFirstRestartPause = std::chrono::milliseconds(10);
inline constexpr base::Duration kMaxRestartPause = std::chrono::seconds(30);
// A cycle that ran this long before failing resets the pause.
inline constexpr base::Duration kHealthyCycleRun = std::chrono::seconds(60);

// The pause after the `consecutive_failures`-th failed cycle in a row
// (counting from 1).
base::Duration restart_pause(std::uint32_t consecutive_failures);

// The stop signal and the wake notification between the handle and its
// worker thread.
class WorkerSignals {
 public:
  enum class Woken : std::uint8_t { Stop, Wake, Timeout };

  // Stores one permit that the next wait consumes; several wakes before it
  // count as one.
  void wake();
  // Sets the stop signal; every wait ends.
  void stop();
  // The stop signal's sender is gone: waits end as if stopped.
  void release_sender();
  bool stop_requested() const;

  // Waits for a stop, a wake (its permit consumed) or `deadline` (none:
  // no deadline). A stop wins over a stored wake.
  Woken wait(const base::Clock& clock, std::optional<base::Instant> deadline);
  // Waits for a stop or `deadline`; a wake stays stored. True on a stop.
  bool pause_until(const base::Clock& clock, base::Instant deadline);

 private:
  template <class Ready>
  Woken wait_for(const base::Clock& clock, std::optional<base::Instant> deadline, Ready ready);
  void wake_waiters_locked();

  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  bool stop_ = false;
  bool sender_gone_ = false;
  bool permit_ = false;
  std::vector<std::shared_ptr<base::Waker>> waiters_;
};

struct WorkerCycleContext {
  const voreldb::Db& db;
  const IndexFamilyCapabilities& capabilities;
  const std::shared_ptr<ActiveTextMutationRegistry>& registry;
  WorkerSignals& signals;
  const base::Clock& clock;
  base::Uuid writer_epoch;
  // Set after the first failed cycle of the thread: the claims left under
  // `writer_epoch` are taken over.
  std::optional<base::Uuid> takeover_epoch;
  // Starts at 1 with the thread and is shared by all its cycles.
  std::uint64_t& claim_sequence;
};

class IndexWorkerCycle {
 public:
  virtual ~IndexWorkerCycle() = default;
  // Works until it sees the stop signal (success) or fails.
  virtual std::expected<void, QuarnDbError> run(WorkerCycleContext& context) = 0;
};

// Claims nothing: waits for the stop signal, consuming wakes.
class IdleWorkerCycle final : public IndexWorkerCycle {
 public:
  std::expected<void, QuarnDbError> run(WorkerCycleContext& context) override;
};

class IndexWorkerSupervisor {
 public:
  // Starts the worker thread. Fails only when the system refuses a thread.
  static std::expected<std::unique_ptr<IndexWorkerSupervisor>, base::ThreadStartError> start(
      voreldb::Db db, IndexFamilyCapabilities capabilities, std::shared_ptr<ActiveTextMutationRegistry> registry,
      std::shared_ptr<IndexWorkerCycle> cycle, std::shared_ptr<const base::Clock> clock);

  IndexWorkerSupervisor(const IndexWorkerSupervisor&) = delete;
  IndexWorkerSupervisor& operator=(const IndexWorkerSupervisor&) = delete;
  // Releases the stop signal's sender and detaches the thread.
  ~IndexWorkerSupervisor();

  // Never blocks.
  void wake() const;
  // Sets the stop signal, wakes the worker and joins its thread. When an
  // internal fault had aborted the thread, logs "index outbox supervisor
  // failed during shutdown" and returns the fault's message. Later calls do
  // nothing. Must not be called from the worker thread.
  std::optional<std::string> stop();

  const base::Uuid& writer_epoch() const { return writer_epoch_; }

  struct Shared;

 private:
  IndexWorkerSupervisor(std::shared_ptr<Shared> shared, base::Uuid writer_epoch)
      : shared_(std::move(shared)), writer_epoch_(writer_epoch) {}

  std::shared_ptr<Shared> shared_;
  base::Uuid writer_epoch_;
  std::thread thread_;
};

}  // namespace quarn::db::index_v2::worker
