// Set-once cells, the closed result, safe senders and the database status.
//
// - `WatchableOnceCell` holds one value, written at most once, read at any
//   time or awaited. The engine keeps its closed result in one: nothing while
//   the database is open, success after a clean close, the first fatal error
//   of a background task otherwise.
// - `ClosedResultWriter` is what the background tasks write their outcome to:
//   a plain closed-result cell or a `DbStatusManager`.
// - `SafeSender` is the sending end of a task's channel: a send into a task
//   that has stopped returns the error that closed the database, never a bare
//   channel failure.
// - `BasicDbStatusManager` publishes the database status and derives the close
//   reason from the first closed result written.
//
// Thread-safety: safe for concurrent access. A set-once write is atomic, so
// of several concurrent writers exactly one wins.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/program_fault.h"
#include "runtime/channel.h"
#include "runtime/once_cell.h"
#include "runtime/watch.h"
#include "voreldb/error.h"
#include "voreldb/public_error.h"

namespace voreldb {

template <class T>
class WatchableOnceCellReader {
 public:
  explicit WatchableOnceCellReader(quarn::runtime::OnceCellReader<T> reader) : reader_(std::move(reader)) {}

  // A copy of the stored value; nothing while the cell is empty. Never waits.
  std::optional<T> read() const { return reader_.read(); }

  // Waits for the value and returns a copy; a value stored before the call
  // returns at once. Nothing if `stop` was requested first. A cell dropped
  // while still empty is a broken protocol (program fault).
  std::optional<T> await_value(std::stop_token stop = {}) {
    auto value = reader_.wait(std::move(stop));
    if (value) return std::move(*value);
    if (value.error() == quarn::runtime::RecvError::Closed) {
      quarn::base::program_fault("watch channel closed");
    }
    return std::nullopt;
  }

  // Wakes `waker` when the value is written.
  quarn::runtime::Subscription subscribe(std::shared_ptr<quarn::base::Waker> waker) const {
    return reader_.subscribe(std::move(waker));
  }

 private:
  quarn::runtime::OnceCellReader<T> reader_;
};

template <class T>
class WatchableOnceCell {
 public:
  WatchableOnceCell() = default;

  WatchableOnceCellReader<T> reader() const { return WatchableOnceCellReader<T>(cell_.reader()); }
  // Stores `value` if the cell is empty and returns true; otherwise drops it
  // and returns false. Only a storing write wakes readers.
  bool write(T value) const { return cell_.write(std::move(value)); }
  std::optional<T> read() const { return cell_.read(); }

 private:
  quarn::runtime::OnceCell<T> cell_;
};

// Success: the database closed cleanly. An error: the database closed with it.
using ClosedResult = std::expected<void, VorelDBError>;

// The closed result of a database, written by its tasks.
class ClosedResultWriter {
 public:
  virtual ~ClosedResultWriter() = default;
  // Stores the result unless one is stored already.
  virtual void write_result(const ClosedResult& result) = 0;
  virtual WatchableOnceCellReader<ClosedResult> result_reader() const = 0;
  virtual std::string debug_string() const = 0;
};

// A plain closed-result cell (the standalone compactor and garbage
// collector use one).
class ClosedResultCell final : public ClosedResultWriter {
 public:
  void write_result(const ClosedResult& result) override { cell_.write(result); }
  WatchableOnceCellReader<ClosedResult> result_reader() const override { return cell_.reader(); }
  std::string debug_string() const override;

 private:
  WatchableOnceCell<ClosedResult> cell_;
};

// The error a send into a stopped task returns: a copy of the stored error,
// or `Closed` after a clean close. An empty closed result is a broken
// protocol (program fault), since a task records it before its channel
// closes.
VorelDBError closed_send_error(const WatchableOnceCellReader<ClosedResult>& reader, std::string_view reason);

// The close reason a closed result gives.
CloseReason close_reason_of(const ClosedResult& result);

template <class T>
class SafeSender {
 public:
  SafeSender(quarn::runtime::Sender<T> sender, WatchableOnceCellReader<ClosedResult> closed)
      : sender_(std::move(sender)), closed_(std::move(closed)) {}

  // A new channel whose sender reports the closed result on failure; the
  // receiver goes to the task's dispatcher.
  static std::pair<SafeSender, quarn::runtime::Receiver<T>> unbounded_channel(
      WatchableOnceCellReader<ClosedResult> closed) {
    auto [tx, rx] = quarn::runtime::unbounded_channel<T>();
    return {SafeSender(std::move(tx), std::move(closed)), std::move(rx)};
  }

  // Enqueues without waiting. On failure the message is dropped and the
  // error that stopped the database is returned.
  std::expected<void, VorelDBError> send(T message) const {
    auto sent = sender_.try_send(std::move(message));
    if (sent) return {};
    return std::unexpected(closed_send_error(closed_, quarn::runtime::to_string(sent.error().kind)));
  }

  // Like `send`, but a refused message comes back with the error, so that a
  // request's reply channel can still be answered.
  struct Refused {
    VorelDBError error;
    T message;
  };
  std::expected<void, Refused> send_or_return(T message) const {
    auto sent = sender_.try_send(std::move(message));
    if (sent) return {};
    VorelDBError error = closed_send_error(closed_, quarn::runtime::to_string(sent.error().kind));
    return std::unexpected(Refused{std::move(error), std::move(sent.error().value)});
  }

 private:
  quarn::runtime::Sender<T> sender_;
  WatchableOnceCellReader<ClosedResult> closed_;
};

// A database status snapshot.
template <class VersionedManifest>
struct BasicDbStatus {
  std::uint64_t durable_seq = 0;
  VersionedManifest current_manifest;
  std::set<quarn::base::Bytes> memtable_segments;
  std::optional<CloseReason> close_reason;
};

// Publishes the status of a writer or reader database and writes its closed
// result. `VersionedManifest` has an `id` (u64) and compares with ==.
template <class VersionedManifest>
class BasicDbStatusManager final : public ClosedResultWriter {
 public:
  using Status = BasicDbStatus<VersionedManifest>;
  using Segments = std::set<quarn::base::Bytes>;

  BasicDbStatusManager(std::uint64_t durable_seq, VersionedManifest current_manifest, Segments memtable_segments)
      : BasicDbStatusManager(quarn::runtime::watch_channel<Status>(
            Status{durable_seq, std::move(current_manifest), std::move(memtable_segments), std::nullopt})) {}

  // A copy of the current status.
  Status status() const { return tx_.get(); }
  // A receiver that wakes on every change of the status.
  quarn::runtime::WatchReceiver<Status> subscribe() const { return tx_.subscribe(); }

  // Raises the durable sequence number; a smaller or equal one changes nothing.
  void report_durable_seq(std::uint64_t seq) const {
    tx_.send_if_modified([&](Status& s) {
      if (seq <= s.durable_seq) return false;
      s.durable_seq = seq;
      return true;
    });
  }
  // A greater id, or the same id with a different manifest, replaces it.
  void report_manifest(VersionedManifest manifest) const {
    tx_.send_if_modified([&](Status& s) { return apply_manifest(s, manifest); });
  }
  void report_memtable_segments(Segments segments) const {
    tx_.send_if_modified([&](Status& s) { return apply_segments(s, segments); });
  }
  void add_memtable_segments(const Segments& segments) const {
    tx_.send_if_modified([&](Status& s) {
      bool changed = false;
      for (const auto& segment : segments) changed |= s.memtable_segments.insert(segment).second;
      return changed;
    });
  }
  void report_manifest_and_memtable_segments(VersionedManifest manifest, Segments segments) const {
    tx_.send_if_modified([&](Status& s) {
      const bool manifest_changed = apply_manifest(s, manifest);
      const bool segments_changed = apply_segments(s, segments);
      return manifest_changed || segments_changed;
    });
  }

  // The first result written decides the closed result and the close
  // reason; later results are dropped.
  void write_result(const ClosedResult& result) override {
    const CloseReason reason = close_reason_of(result);
    if (!cell_.write(result)) return;
    tx_.send_if_modified([&](Status& s) {
      if (s.close_reason) return false;
      s.close_reason = reason;
      return true;
    });
  }
  WatchableOnceCellReader<ClosedResult> result_reader() const override { return cell_.reader(); }
  std::string debug_string() const override { return "DbStatusManager { cell, tx }"; }

 private:
  explicit BasicDbStatusManager(
      std::pair<quarn::runtime::WatchSender<Status>, quarn::runtime::WatchReceiver<Status>> channel)
      : tx_(std::move(channel.first)) {}

  static bool apply_manifest(Status& s, VersionedManifest& manifest) {
    const bool newer = manifest.id > s.current_manifest.id;
    const bool changed_same_id = manifest.id == s.current_manifest.id && !(manifest == s.current_manifest);
    if (!newer && !changed_same_id) return false;
    s.current_manifest = std::move(manifest);
    return true;
  }
  static bool apply_segments(Status& s, Segments& segments) {
    if (segments == s.memtable_segments) return false;
    s.memtable_segments = std::move(segments);
    return true;
  }

  WatchableOnceCell<ClosedResult> cell_;
  quarn::runtime::WatchSender<Status> tx_;
};

}  // namespace voreldb
