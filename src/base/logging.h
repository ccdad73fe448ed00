// Logging through spdlog, one named logger per target.
//
// A target names the module that logs ("voreldb::dispatcher",
// "db::index_v2::worker"). All targets write to one process sink (standard
// error, UTC timestamps). Each target's level is the default level unless a
// target-specific level was set.
//
//   base::logger("voreldb::db").warn("failed to flush db [error={}]", e.message());
//
// Never pass a credential to a log call; wrap secrets in `Secret`
// (base/secret.h), which formats as a placeholder.
//
// `LogCapture` records what every target logs while it is alive, so tests
// can check that a failure was logged.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::base {

using LogLevel = spdlog::level::level_enum;

// The logger of `target`, created on first use. The reference stays valid for
// the life of the process; code that logs often keeps it instead of looking
// the target up on every call.
spdlog::logger& logger(std::string_view target);

// Level of every target without a level of its own (initially info).
void set_default_log_level(LogLevel level);
// Level of one target, overriding the default.
void set_log_level(std::string_view target, LogLevel level);
// Returns `target` to the default level.
void clear_log_level(std::string_view target);

class LogCapture {
 public:
  struct Entry {
    LogLevel level;
    std::string target;
    std::string message;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const;
  // Whether some entry of `target` at `level` contains `fragment`.
  bool contains(LogLevel level, std::string_view target, std::string_view fragment) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace quarn::base
