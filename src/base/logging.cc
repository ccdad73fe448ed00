#include "base/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <map>
#include <mutex>
#include <optional>

namespace quarn::base {
namespace {

struct Registry {
  Registry() : sink(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v", spdlog::pattern_time_type::utc));
    sink->add_sink(std::move(err));
  }

  LogLevel level_of(std::string_view target) const {
    auto it = overrides.find(target);
    return it == overrides.end() ? default_level : it->second;
  }

  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink;  // constant after construction
  std::mutex mutex;
  // State below is guarded by mutex.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::map<std::string, LogLevel, std::less<>> overrides;
  LogLevel default_level = LogLevel::info;
};

// Never destroyed: loggers may be used by threads that outlive static
// destruction.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

}  // namespace

spdlog::logger& logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it == r.loggers.end()) {
    auto created = std::make_shared<spdlog::logger>(std::string(target), r.sink);
    created->set_level(r.level_of(target));
    created->flush_on(LogLevel::warn);
    it = r.loggers.emplace(std::string(target), std::move(created)).first;
  }
  return *it->second;
}

void set_default_log_level(LogLevel level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.default_level = level;
  for (auto& [target, log] : r.loggers) log->set_level(r.level_of(target));
}

void set_log_level(std::string_view target, LogLevel level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.overrides.insert_or_assign(std::string(target), level);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) it->second->set_level(level);
}

void clear_log_level(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.overrides.find(target); it != r.overrides.end()) r.overrides.erase(it);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) it->second->set_level(r.default_level);
}

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    entries_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                        std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<Entry> entries_;  // guarded by the base sink's mutex_
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { registry().sink->add_sink(sink_); }

LogCapture::~LogCapture() { registry().sink->remove_sink(sink_); }

std::vector<LogCapture::Entry> LogCapture::entries() const { return sink_->entries(); }

bool LogCapture::contains(LogLevel level, std::string_view target,
                          std::string_view fragment) const {
  for (const Entry& e : entries()) {
    if (e.level == level && e.target == target && e.message.find(fragment) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace quarn::base
