// Polling watcher of one index's "meta.json".
//
// The first `watch` starts the thread "thread-orvane-meta-file-watcher",
// which every 500 ms (on the watcher's clock) reads the file and computes a
// CRC-32 over its lines without their line ends, so rewriting the same
// content, or moving only line breaks, notifies nobody. The first successful
// read after the start always notifies; a changed checksum notifies once.
// Notifying runs every live callback on a "watch-callbacks" thread and waits
// for it. A missing or unreadable file is logged at warning level and polled
// again. Dropping the watcher stops the thread at its next wait.
//
// Thread-safety: safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "orvane/directory/watch.h"

namespace orvane {

inline constexpr std::string_view kMetaFileWatcherThreadName = "thread-orvane-meta-file-watcher";
inline constexpr std::chrono::milliseconds kMetaFilePollingInterval{500};

// The checksum the watcher compares: CRC-32 of the text without "\n" and
// "\r\n" line ends; none for text that is not UTF-8.
std::optional<std::uint32_t> meta_file_checksum(std::string_view text);

class FileWatcher {
 public:
  explicit FileWatcher(std::string path,
                       std::shared_ptr<const quarn::base::Clock> clock = std::make_shared<quarn::base::SystemClock>());
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  ~FileWatcher();

  // Subscribes the callback and starts the thread on the first call.
  WatchHandle watch(WatchCallback callback);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane
