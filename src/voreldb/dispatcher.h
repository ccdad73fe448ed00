// Message handlers and the dispatcher loop of one background task.
//
// Every background duty of the engine (WAL flushing, batch writing, memtable
// flushing and upload, manifest writing, compaction, garbage collection,
// manifest polling) is a `MessageHandler` run by a `MessageDispatcher` on a
// thread of its own. The dispatcher feeds the handler, one at a time,
// messages from three sources, examined in this fixed order whenever the
// thread wakes:
//   1. cancellation of the task's token (ends the loop with success),
//   2. a message queued on the task's channel,
//   3. a due tick of one of the handler's tickers (missed ticks are skipped),
//   4. a message from one of the handler's notifiers.
// An error from `handle`, or a program fault thrown inside the loop, ends the
// task. Either way the dispatcher then records the task's outcome as the
// database's closed result (the first one written wins), closes the channel
// and calls the handler's `cleanup` with the messages still queued and the
// database's closed result.
//
// Thread-safety: a handler is entered only by its dispatcher's thread, one
// call at a time. Other threads reach the task through its channel, its
// notifiers' sources and its cancellation token.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/waker.h"
#include "runtime/cancellation.h"
#include "runtime/channel.h"
#include "voreldb/clock.h"
#include "voreldb/db_status.h"
#include "voreldb/error.h"
#include "voreldb/rand.h"

namespace voreldb {

inline constexpr std::string_view kDispatcherLogTarget = "voreldb::dispatcher";

// A periodic message a handler asks for.
template <class T>
struct MessageTickerDef {
  struct Jitter {
    double fraction = 0;
    std::shared_ptr<const DbRand> rand;
  };

  Duration interval{0};
  // Makes the message of each tick.
  std::function<T()> message_factory;
  std::optional<Jitter> jitter;
};

// A source of messages triggered by a change of something it watches.
template <class T>
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Wakes `waker` whenever the watched value may have changed.
  virtual quarn::runtime::Subscription subscribe(std::shared_ptr<quarn::base::Waker> waker) = 0;
  // The next message if the watched value changed since the last message;
  // never waits.
  virtual std::optional<T> try_notify() = 0;
};

// The messages still queued on a stopped task's channel. The channel is
// closed, so the stream never waits and ends once the queue is empty.
template <class T>
class MessageStream {
 public:
  explicit MessageStream(quarn::runtime::Receiver<T> receiver) : receiver_(std::move(receiver)) {}
  std::optional<T> next() {
    auto message = receiver_.try_recv();
    if (!message) return std::nullopt;
    return std::move(*message);
  }

 private:
  quarn::runtime::Receiver<T> receiver_;
};

template <class T>
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  virtual std::vector<MessageTickerDef<T>> tickers() { return {}; }
  virtual std::vector<std::unique_ptr<Notifier<T>>> notifiers() { return {}; }
  virtual std::expected<void, VorelDBError> handle(T message) = 0;
  // Called once when the task ends, with the leftover messages and the
  // database's closed result (which may be another task's failure). What
  // happens to the leftover messages is the handler's decision.
  virtual std::expected<void, VorelDBError> cleanup(MessageStream<T>& messages,
                                                    const ClosedResult& result) = 0;
};

// The outcome of an operation run with its faults captured: its result, or
// the captured exception.
using UnwindOutcome = std::variant<ClosedResult, std::exception_ptr>;

// Runs `operation`, capturing anything it throws.
template <class F>
UnwindOutcome catch_unwind(F&& operation) {
  try {
    return UnwindOutcome(std::in_place_index<0>, operation());
  } catch (...) {
    return UnwindOutcome(std::in_place_index<1>, std::current_exception());
  }
}

// A captured fault becomes `BackgroundTaskPanic` with the task name, and its
// payload is handed back; a result is passed through.
std::pair<ClosedResult, std::optional<std::exception_ptr>> split_unwind_result(std::string name,
                                                                               UnwindOutcome outcome);

// The text of a captured fault: "ok" or the error's message for a thrown
// result, the message of a thrown `VorelDBError` or exception, a thrown
// string itself, else "task panicked with unknown type [type_id=`...`]".
std::string panic_string(const std::exception_ptr& payload);

// None, or Some("<panic text>") for log lines.
std::string panic_debug(const std::optional<std::exception_ptr>& payload);

template <class T>
class MessageDispatcher {
 public:
  MessageDispatcher(std::string name, std::unique_ptr<MessageHandler<T>> handler,
                    quarn::runtime::Receiver<T> receiver, std::shared_ptr<const SystemClock> clock,
                    quarn::runtime::CancellationToken token, std::shared_ptr<ClosedResultWriter> writer)
      : name_(std::move(name)),
        handler_(std::move(handler)),
        receiver_(std::move(receiver)),
        clock_(std::move(clock)),
        token_(std::move(token)),
        writer_(std::move(writer)) {}

  // The whole life of the task; returns the task's own result (not the
  // database's closed result). REQUIRES: called once.
  ClosedResult run_lifecycle() {
    auto [result, panic] = split_unwind_result(name_, catch_unwind([this] { return run(); }));
    if (!result) {
      quarn::base::logger(kDispatcherLogTarget)
          .error("background task panicked unexpectedly. [task_name={}, error={}, panic={}]", name_,
                 result.error().debug_string(), panic_debug(panic));
    }
    panic.reset();
    writer_->write_result(result);
    const std::optional<ClosedResult> closed = writer_->result_reader().read();
    if (!closed) quarn::base::program_fault("error state was unexpectedly empty");

    auto [cleanup_result, cleanup_panic] =
        split_unwind_result(name_, catch_unwind([this, &closed] { return cleanup(*closed); }));
    if (!cleanup_result) {
      quarn::base::logger(kDispatcherLogTarget)
          .error("background task failed to clean up on shutdown [name={}, error={}, panic={}]", name_,
                 cleanup_result.error().debug_string(), panic_debug(cleanup_panic));
    }
    handler_.reset();
    return result;
  }

 private:
  struct ArmedTicker {
    SystemClockTicker ticker;
    std::function<T()> factory;
    std::optional<T> message;  // made when the tick was armed
  };

  // The handler loop: success when cancelled, else the first error of
  // `handle`.
  ClosedResult run() {
    std::vector<ArmedTicker> tickers;
    for (auto& def : handler_->tickers()) {
      SystemClockTicker ticker(clock_, def.interval);
      if (def.jitter) ticker.with_jitter(def.jitter->rand, def.jitter->fraction);
      ArmedTicker armed{std::move(ticker), std::move(def.message_factory), std::nullopt};
      armed.message.emplace(armed.factory());
      tickers.push_back(std::move(armed));
    }
    std::vector<std::unique_ptr<Notifier<T>>> notifiers = handler_->notifiers();

    // Subscribed before the first check, so no change is missed.
    const auto waker = quarn::base::Waker::create();
    const quarn::runtime::Subscription on_message = receiver_.subscribe(waker);
    std::vector<quarn::runtime::Subscription> on_notify;
    for (auto& notifier : notifiers) on_notify.push_back(notifier->subscribe(waker));
    const std::stop_callback on_cancel(token_.stop_token(), [&waker] { waker->wake(); });

    for (;;) {
      if (token_.is_cancelled()) return {};

      if (auto message = receiver_.try_recv()) {
        QUARN_TRY(handler_->handle(std::move(*message)));
        continue;
      }
      // A closed, empty channel is not an end: ticks, notifications and
      // cancellation go on.

      const Instant now = clock_->monotonic_now();
      ArmedTicker* due = nullptr;
      Instant next_deadline = now + kIdleWait;
      for (auto& armed : tickers) {
        const Instant deadline = armed.ticker.deadline();
        if (deadline < next_deadline) next_deadline = deadline;
        if (deadline <= now && (due == nullptr || deadline < due->ticker.deadline())) due = &armed;
      }
      if (due != nullptr && due->ticker.try_tick()) {
        T message = std::move(*due->message);
        due->message.reset();
        QUARN_TRY(handler_->handle(std::move(message)));
        due->message.emplace(due->factory());
        continue;
      }

      bool notified = false;
      for (auto& notifier : notifiers) {
        if (auto message = notifier->try_notify()) {
          QUARN_TRY(handler_->handle(std::move(*message)));
          notified = true;
          break;
        }
      }
      if (notified) continue;

      clock_->park_until(waker, next_deadline);
    }
  }

  ClosedResult cleanup(const ClosedResult& closed) {
    // From now on every send fails and reports the closed result.
    receiver_.close();
    MessageStream<T> leftover(receiver_);
    return handler_->cleanup(leftover, closed);
  }

  // How long the loop parks when no tick is pending; it only rechecks.
  static constexpr Duration kIdleWait = std::chrono::hours(1);

  const std::string name_;
  std::unique_ptr<MessageHandler<T>> handler_;
  quarn::runtime::Receiver<T> receiver_;
  const std::shared_ptr<const SystemClock> clock_;
  const quarn::runtime::CancellationToken token_;
  const std::shared_ptr<ClosedResultWriter> writer_;
};

}  // namespace voreldb
