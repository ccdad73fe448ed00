// A scripted message handler for the dispatcher and executor tests.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/program_fault.h"
#include "runtime/watch.h"
#include "voreldb/dispatcher.h"

namespace voreldb::testing {

// The smallest versioned manifest a status manager accepts.
struct FakeManifest {
  std::uint64_t id = 0;
  friend bool operator==(const FakeManifest&, const FakeManifest&) = default;
};

// What a handler saw, shared with the test.
class TaskLog {
 public:
  void handled(const std::string& message) {
    {
      std::lock_guard lock(mutex_);
      handled_.push_back(message);
    }
    changed_.notify_all();
  }
  void cleaned_up(std::vector<std::string> leftover, ClosedResult closed) {
    {
      std::lock_guard lock(mutex_);
      leftover_ = std::move(leftover);
      cleanup_closed_ = std::move(closed);
    }
    changed_.notify_all();
  }
  // Blocks until `count` messages were handled.
  void wait_for_handled(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return handled_.size() >= count; });
  }
  std::vector<std::string> handled() const {
    std::lock_guard lock(mutex_);
    return handled_;
  }
  std::vector<std::string> leftover() const {
    std::lock_guard lock(mutex_);
    return leftover_;
  }
  std::optional<ClosedResult> cleanup_closed() const {
    std::lock_guard lock(mutex_);
    return cleanup_closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> handled_;
  std::vector<std::string> leftover_;
  std::optional<ClosedResult> cleanup_closed_;
};

// A notifier over a watched counter: one message per change.
class CounterNotifier final : public Notifier<std::string> {
 public:
  explicit CounterNotifier(quarn::runtime::WatchReceiver<int> receiver) : receiver_(std::move(receiver)) {}
  quarn::runtime::Subscription subscribe(std::shared_ptr<quarn::base::Waker> waker) override {
    return receiver_.subscribe(std::move(waker));
  }
  std::optional<std::string> try_notify() override {
    if (!receiver_.has_changed()) return std::nullopt;
    return "notify:" + std::to_string(receiver_.get_and_mark_seen());
  }

 private:
  quarn::runtime::WatchReceiver<int> receiver_;
};

class ScriptedHandler final : public MessageHandler<std::string> {
 public:
  struct Script {
    // Handling a message with this text fails with `failure`.
    std::string fail_on = "fail";
    VorelDBError failure = VorelDBError(VorelDBError::Code::InvalidDBState);
    // Handling a message with this text throws a program fault "boom".
    std::string fault_on = "fault";
    // Tickers: (interval, name); each tick's message is "<name>#<n>".
    std::vector<std::pair<Duration, std::string>> tickers = {};
    std::optional<quarn::runtime::WatchReceiver<int>> notifier = std::nullopt;
    bool cleanup_fails = false;
    // Called with each message before it is handled.
    std::function<void(const std::string&)> on_handle = nullptr;
  };

  ScriptedHandler(std::shared_ptr<TaskLog> log, Script script) : log_(std::move(log)), script_(std::move(script)) {}

  std::vector<MessageTickerDef<std::string>> tickers() override {
    std::vector<MessageTickerDef<std::string>> defs;
    for (const auto& [interval, name] : script_.tickers) {
      auto count = std::make_shared<int>(0);
      defs.push_back({interval, [name, count] { return name + "#" + std::to_string(++*count); }, std::nullopt});
    }
    return defs;
  }
  std::vector<std::unique_ptr<Notifier<std::string>>> notifiers() override {
    std::vector<std::unique_ptr<Notifier<std::string>>> out;
    if (script_.notifier) out.push_back(std::make_unique<CounterNotifier>(*script_.notifier));
    return out;
  }
  std::expected<void, VorelDBError> handle(std::string message) override {
    if (script_.on_handle) script_.on_handle(message);
    log_->handled(message);
    if (message == script_.fault_on) quarn::base::program_fault("boom");
    if (message == script_.fail_on || message.starts_with(script_.fail_on + "#")) {
      return std::unexpected(script_.failure);
    }
    return {};
  }
  std::expected<void, VorelDBError> cleanup(MessageStream<std::string>& messages,
                                            const ClosedResult& closed) override {
    std::vector<std::string> leftover;
    while (auto message = messages.next()) leftover.push_back(std::move(*message));
    log_->cleaned_up(std::move(leftover), closed);
    if (script_.cleanup_fails) return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDeletion));
    return {};
  }

 private:
  std::shared_ptr<TaskLog> log_;
  Script script_;
};

}  // namespace voreldb::testing
