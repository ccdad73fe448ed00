// What the crash-recovery harness and its child writer share: the seeded
// batches, the settings that make WAL flushes, level-0 flushes and manifest
// updates frequent, and the store layer that kills the process at a chosen
// point of the write path.
//
// A batch is a function of (seed, number) alone, so the parent rebuilds the
// child's writes from the numbers the child reports.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "objstore/object_store.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/config/settings.h"

namespace voreldb::crash_testing {

namespace os = quarn::objstore;

inline constexpr int kKeySpace = 24;

struct Op {
  std::string key;
  std::optional<std::string> value;  // none: a delete
};

inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The operations of batch `number` under `seed`, in order: puts (with a
// value long enough to fill tables quickly) and deletes over a small key
// space; a later operation of a key replaces an earlier one.
inline std::vector<Op> batch_ops(std::uint64_t seed, std::uint64_t number) {
  std::uint64_t state = mix(seed * 0x100000001b3ULL ^ number);
  auto next = [&state] { return state = mix(state); };
  std::vector<Op> ops;
  const std::uint64_t count = 1 + next() % 4;
  for (std::uint64_t i = 0; i < count; ++i) {
    Op op;
    op.key = fmt::format("k{:02}", next() % kKeySpace);
    if (next() % 10 < 7) op.value = fmt::format("v{}.{}.{}", number, i, std::string(64 + next() % 64, 'x'));
    ops.push_back(std::move(op));
  }
  return ops;
}

inline WriteBatch to_batch(const std::vector<Op>& ops) {
  WriteBatch batch;
  for (const Op& op : ops) {
    auto added = op.value ? batch.put_with_options(quarn::base::as_bytes(op.key), quarn::base::as_bytes(*op.value))
                          : batch.del(quarn::base::as_bytes(op.key));
    if (!added) std::abort();
  }
  return batch;
}

using Model = std::map<std::string, std::string>;

inline void apply_ops(Model& model, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    if (op.value) {
      model[op.key] = *op.value;
    } else {
      model.erase(op.key);
    }
  }
}

// Small tables and a short flush tick, so a few dozen batches make many WAL
// tables, level-0 tables and manifest versions. Level 0 is never limited:
// no compactor runs to drain it.
inline Settings crash_settings() {
  Settings settings;
  settings.flush_interval = WideDuration::millis(2);
  settings.l0_sst_size_bytes = 1024;
  settings.l0_max_ssts = 1'000'000;
  settings.l0_max_ssts_per_key = 1'000'000;
  settings.manifest_poll_interval = WideDuration::millis(50);
  return settings;
}

// Where the child can die.
inline constexpr std::array<std::string_view, 9> kKillPoints = {
    "none",          "wal_put_before",      "wal_put_after",       "l0_put_before",  "l0_put_after",
    "manifest_put_before", "manifest_put_after", "fence_put_after", "replay_between",
};

// Kills the process by SIGKILL at the `hit`-th time a put reaches `point`.
class KillStore final : public os::ObjectStore {
 public:
  KillStore(std::shared_ptr<os::ObjectStore> inner, std::string point, std::uint64_t hit)
      : inner_(std::move(inner)), point_(std::move(point)), hit_(hit) {}
  using os::ObjectStore::get;
  using os::ObjectStore::put;

  std::string display_name() const override { return "Kill(" + inner_->display_name() + ")"; }
  std::expected<os::PutResult, os::Error> put(const os::Path& location, quarn::base::Bytes payload,
                                              const os::PutOptions& options) override {
    const std::string kind = classify(location, payload.size());
    reach(kind + "_put_before");
    auto result = inner_->put(location, std::move(payload), options);
    if (result) reach(kind + "_put_after");
    return result;
  }
  std::expected<std::unique_ptr<os::MultipartUpload>, os::Error> put_multipart(
      const os::Path& location, const os::MultipartOptions& options) override {
    return inner_->put_multipart(location, options);
  }
  std::expected<os::GetResult, os::Error> get(const os::Path& location, const os::GetOptions& options) override {
    return inner_->get(location, options);
  }
  std::unique_ptr<os::ListStream> list(const os::Path& prefix, const std::optional<os::Path>& offset) override {
    return inner_->list(prefix, offset);
  }
  std::expected<os::ListResult, os::Error> list_with_delimiter(const os::Path& prefix) override {
    return inner_->list_with_delimiter(prefix);
  }
  std::expected<void, os::Error> delete_object(const os::Path& location) override {
    return inner_->delete_object(location);
  }

 private:
  static std::string classify(const os::Path& location, std::size_t size) {
    const std::string_view path = location.str();
    if (path.find("/wal/") != std::string_view::npos) return size == 0 ? "fence" : "wal";
    if (path.find("/compacted/") != std::string_view::npos) return "l0";
    if (path.find("/manifest/") != std::string_view::npos) return "manifest";
    return "other";
  }
  void reach(const std::string& point) {
    if (point != point_) return;
    if (hits_.fetch_add(1) + 1 == hit_) ::kill(::getpid(), SIGKILL);
  }

  std::shared_ptr<os::ObjectStore> inner_;
  const std::string point_;
  const std::uint64_t hit_;
  std::atomic<std::uint64_t> hits_{0};
};

}  // namespace voreldb::crash_testing
