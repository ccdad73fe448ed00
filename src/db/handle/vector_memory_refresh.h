// The writer handle's vector memory refresh task: a thread that reloads the
// index catalogs of the loaded scopes and rehydrates their active vector
// generations, the first pass at once and each next one a period after the
// last finished. It holds only a weak reference to the handle between
// passes, so it never keeps a handle alive; a strong one during a pass.
//
// The task ends when `stop` is called, when the task is released (its
// sender is gone; the thread ends at its next wait), or when the handle is
// gone at the start of a pass. A failed pass logs "failed to refresh vector
// memory stores" and the task goes on.
//
// Thread-safety: `stop` is called once, by the handle's close, never from
// the task's own thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>

#include "base/clock.h"
#include "base/thread.h"
#include "db/index_v2/worker/supervisor.h"

namespace quarn::db {

struct QuarnDBInner;

class VectorMemoryRefreshTask {
 public:
  static std::expected<std::unique_ptr<VectorMemoryRefreshTask>, base::ThreadStartError> start(
      std::weak_ptr<QuarnDBInner> handle, base::Duration period, std::uint64_t budget,
      std::shared_ptr<const base::Clock> clock);

  VectorMemoryRefreshTask(const VectorMemoryRefreshTask&) = delete;
  VectorMemoryRefreshTask& operator=(const VectorMemoryRefreshTask&) = delete;
  // Releases the stop signal's sender and detaches the thread, which may be
  // the one running this destructor.
  ~VectorMemoryRefreshTask();

  // Sets the stop signal and joins the thread. Returns the message of an
  // internal fault that had aborted the thread. Later calls do nothing.
  std::optional<std::string> stop();

  struct Shared {
    index_v2::worker::WorkerSignals signals;
    std::stop_source stop;
    std::mutex mutex;
    std::optional<std::string> fault;  // guarded by mutex
  };

 private:
  explicit VectorMemoryRefreshTask(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace quarn::db
