// A read-only reader over an in-memory store on a manual clock, with the
// manifest and WAL tables written by hand, so each test sets exactly what
// the reader finds. The poller's first poll runs at open; `poll` moves the
// clock one poll interval and waits until the poller parks again.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "objstore/memory_store.h"
#include "voreldb/db_reader/db_reader.h"
#include "../db/writer_fixture.h"
#include "../reader/reader_test_util.h"

namespace voreldb::reader_testing {

namespace os = quarn::objstore;
using quarn::base::Bytes;
using namespace std::chrono_literals;

// 2026-01-01T00:00:00Z.
inline const quarn::base::SystemTime kStart{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
inline constexpr auto kPollInterval = 10s;

inline RowEntry value_row(std::string_view key, std::string_view value, std::uint64_t seq) {
  return RowEntry{Bytes::from_string(std::string(key)), ValueDeletable::value(Bytes::from_string(std::string(value))),
                  seq, std::nullopt, std::nullopt};
}

struct ReaderFixture : ::testing::Test {
  std::shared_ptr<os::InMemoryStore> memory = os::InMemoryStore::create();
  std::shared_ptr<writer_testing::HookStore> hooks = std::make_shared<writer_testing::HookStore>(memory);
  std::stop_source stop;
  std::shared_ptr<quarn::base::ManualClock> clock = std::make_shared<quarn::base::ManualClock>(kStart);
  std::shared_ptr<ManifestStore> manifests = writer_testing::make_manifest_store(hooks, stop.get_token());
  std::shared_ptr<const TableStore> tables = writer_testing::make_table_store(hooks);
  std::atomic<int> puts{0};

  ReaderFixture() {
    hooks->set_after_put([this](const os::Path&, std::size_t) { puts.fetch_add(1); });
  }

  // A lifetime of exactly twice the poll interval; one memtable per WAL
  // table.
  static ReaderOptions options() {
    ReaderOptions options;
    options.manifest_poll_interval = kPollInterval;
    options.checkpoint_lifetime = 2 * kPollInterval;
    options.max_memtable_bytes = 1;
    return options;
  }

  void create_db(const std::function<void(ManifestCore&)>& edit = {}) {
    ManifestCore core;
    if (edit) edit(core);
    auto created = StoredManifest::create_new_db(manifests, std::move(core), clock);
    ASSERT_TRUE(created.has_value()) << created.error();
  }
  void edit_manifest(const std::function<void(Manifest&)>& edit) {
    auto stored = StoredManifest::load(manifests, clock);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    DirtyObject<Manifest> dirty = stored->prepare_dirty();
    edit(dirty.value);
    auto updated = stored->update(std::move(dirty));
    ASSERT_TRUE(updated.has_value()) << updated.error();
  }
  Manifest latest() {
    auto stored = StoredManifest::load(manifests, clock);
    EXPECT_TRUE(stored.has_value());
    return stored ? stored->manifest() : Manifest{};
  }
  std::uint64_t latest_id() {
    auto stored = StoredManifest::load(manifests, clock);
    EXPECT_TRUE(stored.has_value());
    return stored ? stored->id() : 0;
  }
  void write_wal(std::uint64_t id, const std::vector<RowEntry>& rows) {
    auto builder = tables->format().wal_table_builder();
    for (const auto& r : rows) ASSERT_TRUE(builder.add(r).has_value());
    auto built = std::move(builder).build();
    ASSERT_TRUE(built.has_value()) << built.error();
    ASSERT_TRUE(tables->write_sst(SsTableId::wal(id), *built, false).has_value());
  }

  // Opens a reader and waits for the end of its first poll.
  std::expected<DbReader, VorelDBError> open(const ReaderOptions& reader_options = options()) {
    auto reader = DbReader::open_internal(reader_options, MetricsRecorderHelper::noop(), manifests, tables, clock,
                                          std::make_shared<DbRand>(7));
    if (reader) clock->wait_for_waiters(1);
    return reader;
  }
  void poll() {
    clock->advance(kPollInterval);
    clock->wait_for_waiters(1);
  }

  static SharedCheckpointState state(const DbReader& reader) { return reader.inner()->current_state(); }
  static std::optional<std::string> get(const DbReader& reader, std::string_view key) {
    auto found = reader.get(quarn::base::as_bytes(key));
    if (!found) {
      ADD_FAILURE() << found.error();
      return std::nullopt;
    }
    if (!*found) return std::nullopt;
    return std::string((*found)->as_string_view());
  }
  static std::vector<std::pair<std::string, std::string>> scan_all(const DbReader& reader) {
    auto it = reader.scan(BytesRange::unbounded());
    if (!it) {
      ADD_FAILURE() << it.error();
      return {};
    }
    return reader_test::drain_pairs(*it);
  }
  // The ids of the manifest's checkpoints.
  std::vector<quarn::base::Uuid> checkpoint_ids() {
    std::vector<quarn::base::Uuid> ids;
    for (const auto& checkpoint : latest().core.checkpoints) ids.push_back(checkpoint.id);
    return ids;
  }
};

}  // namespace voreldb::reader_testing
