// A set-once cell: a value written at most once, read at any time, awaited by
// any number of readers.
//
//   OnceCell<Result> closed;
//   auto reader = closed.reader();
//   closed.write(first_error);       // true: stored
//   closed.write(second_error);      // false: the first value stays
//   auto result = reader.wait(stop); // the first error
//
// Dropping the cell while it is still empty fails every waiting reader with
// RecvError::Closed instead of leaving it waiting forever. A written value
// stays readable through the readers after the cell is gone.
//
// Thread-safety: safe for concurrent access; two concurrent writes cannot both
// win. The cell is move-only; readers are copyable.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/clock.h"
#include "runtime/recv_error.h"
#include "runtime/watch.h"

namespace quarn::runtime {

template <class T>
class OnceCellReader {
 public:
  explicit OnceCellReader(WatchReceiver<std::optional<T>> receiver) : receiver_(std::move(receiver)) {}

  // A copy of the stored value; nothing while the cell is empty. Never waits.
  std::optional<T> read() const { return receiver_.get(); }

  // Waits for the value and returns a copy. A value stored before the call
  // returns at once. Closed if the cell was dropped while empty.
  std::expected<T, RecvError> wait(std::stop_token stop = {}) {
    return unwrap(receiver_.wait_for(has_value, std::move(stop)));
  }
  std::expected<T, RecvError> wait_until(const base::Clock& clock, base::Instant deadline,
                                         std::stop_token stop = {}) {
    return unwrap(receiver_.wait_for_until(has_value, clock, deadline, std::move(stop)));
  }

  // Wakes `waker` when the value is written or the cell is dropped.
  Subscription subscribe(std::shared_ptr<base::Waker> waker) const { return receiver_.subscribe(std::move(waker)); }

 private:
  static bool has_value(const std::optional<T>& slot) { return slot.has_value(); }

  static std::expected<T, RecvError> unwrap(std::expected<std::optional<T>, RecvError> slot) {
    if (!slot) return std::unexpected(slot.error());
    return std::move(**slot);
  }

  WatchReceiver<std::optional<T>> receiver_;
};

template <class T>
class OnceCell {
 public:
  OnceCell() : OnceCell(watch_channel<std::optional<T>>(std::nullopt)) {}
  OnceCell(OnceCell&&) noexcept = default;
  OnceCell& operator=(OnceCell&&) noexcept = default;

  // Stores `value` if the cell is empty and returns true; otherwise drops
  // `value` and returns false. Only a storing write wakes readers.
  bool write(T value) const {
    return sender_.send_if_modified([&](std::optional<T>& slot) {
      if (slot.has_value()) return false;
      slot.emplace(std::move(value));
      return true;
    });
  }

  std::optional<T> read() const { return sender_.get(); }
  OnceCellReader<T> reader() const { return OnceCellReader<T>(receiver_); }

 private:
  explicit OnceCell(std::pair<WatchSender<std::optional<T>>, WatchReceiver<std::optional<T>>> channel)
      : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

  WatchSender<std::optional<T>> sender_;
  WatchReceiver<std::optional<T>> receiver_;  // template for new readers
};

}  // namespace quarn::runtime
