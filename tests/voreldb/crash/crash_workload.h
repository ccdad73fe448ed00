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
#include "writer_fixture.h"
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

// Which kind of object a put writes: a WAL table, a writer's fence, a
// level-0 table or a manifest version.
inline std::string put_kind(const os::Path& location, std::size_t size) {
  const std::string_view path = location.str();
  if (path.find("/wal/") != std::string_view::npos) return size == 0 ? "fence" : "wal";
  if (path.find("/compacted/") != std::string_view::npos) return "l0";
  if (path.find("/manifest/") != std::string_view::npos) return "manifest";
  return "other";
}

// Makes `store` kill the process by SIGKILL the `hit`-th time a put reaches
// `point` ("<kind>_put_before" or "<kind>_put_after").
inline void arm_kill_point(writer_testing::HookStore& store, const std::string& point, std::uint64_t hit) {
  auto hits = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto reach = [point, hit, hits](const std::string& reached) {
    if (reached == point && hits->fetch_add(1) + 1 == hit) ::kill(::getpid(), SIGKILL);
  };
  store.set_before_put([reach](const os::Path& location, const os::PutOptions&) -> std::optional<os::Error> {
    // The size is not known yet: a fence put counts as "wal_put_before".
    reach(put_kind(location, 1) + "_put_before");
    return std::nullopt;
  });
  store.set_after_put(
      [reach](const os::Path& location, std::size_t size) { reach(put_kind(location, size) + "_put_after"); });
}

}  // namespace voreldb::crash_testing
