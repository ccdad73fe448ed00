#include "orvane/directory/file_watcher.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <stop_token>

#include "base/crc32.h"
#include "base/program_fault.h"
#include "base/thread.h"
#include "json/utf8.h"
#include "runtime/thread_name.h"

namespace orvane {

enum : std::uint32_t { kNotStarted = 0, kRunning = 1, kStopped = 2 };

struct FileWatcher::Shared {
  std::string path;
  std::shared_ptr<const quarn::base::Clock> clock;
  WatchCallbackList callbacks;
  std::atomic<std::uint32_t> state{kNotStarted};
  std::stop_source stop;
};

std::optional<std::uint32_t> meta_file_checksum(std::string_view text) {
  if (quarn::json::first_invalid_utf8(text) != quarn::json::kAllValidUtf8) return std::nullopt;
  quarn::base::Crc32 crc;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
      end = text.size();
    } else if (end > start && text[end - 1] == '\r') {
      --end;
    }
    crc.update(quarn::base::as_bytes(text.substr(start, end - start)));
    start = next;
  }
  return crc.value();
}

namespace {

void run_watcher(const std::shared_ptr<FileWatcher::Shared>& shared) {
  quarn::runtime::set_current_thread_name(kMetaFileWatcherThreadName);
  std::optional<std::uint32_t> recorded;
  const std::stop_token stop = shared->stop.get_token();
  while (shared->state.load() == kRunning) {
    std::ifstream file(shared->path, std::ios::binary);
    if (!file) {
      spdlog::warn("Failed to open meta file {}: {}", debug_quote(shared->path),
                   IoError::from_errno(errno).debug());
    } else {
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      const std::optional<std::uint32_t> checksum = file.bad() ? std::nullopt : meta_file_checksum(text);
      if (checksum && checksum != recorded) {
        spdlog::info("Meta file {} was modified", debug_quote(shared->path));
        (void)shared->callbacks.broadcast().wait();
        recorded = checksum;
      }
    }
    shared->clock->sleep_for(kMetaFilePollingInterval, stop);
  }
}

}  // namespace

FileWatcher::FileWatcher(std::string path, std::shared_ptr<const quarn::base::Clock> clock)
    : shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(path);
  shared_->clock = std::move(clock);
}

FileWatcher::~FileWatcher() {
  shared_->state.store(kStopped);
  shared_->stop.request_stop();
}

WatchHandle FileWatcher::watch(WatchCallback callback) {
  WatchHandle handle = shared_->callbacks.subscribe(std::move(callback));
  std::uint32_t expected = kNotStarted;
  if (shared_->state.compare_exchange_strong(expected, kRunning)) {
    // The thread owns the shared state; it is detached so that dropping the
    // last directory copy (possibly inside a callback) never waits for it.
    auto thread = quarn::base::start_thread<std::thread>([shared = shared_] { run_watcher(shared); });
    if (!thread) quarn::base::program_fault("Failed to spawn meta file watcher thread");
    thread->detach();
  }
  return handle;
}

}  // namespace orvane
