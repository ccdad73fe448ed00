// An execution host over a real storage engine on the in-memory object
// store, with a small shared pool, a manual clock and a fixed environment,
// and short helpers that write graph rows with the key encoding.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/clock.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/key.h"
#include "db/execution/execution_host.h"
#include "objstore/memory_store.h"
#include "runtime/thread_pool.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/batch_write.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/db_reader/db_reader.h"
#include "voreldb/db_reader/db_reader_builder.h"

namespace quarn::db::execution::testing {

using encoding::v1::DataScope;
using encoding::v1::Key;

class TestHost {
 public:
  // `environment` answers the host's environment lookups.
  explicit TestHost(std::map<std::string, std::string> environment = {})
      : objects_(objstore::InMemoryStore::create()),
        environment_(std::make_shared<std::map<std::string, std::string>>(std::move(environment))) {
    auto opened = voreldb::DbBuilder::create("db", objects_).build();
    if (!opened) throw std::runtime_error("test database did not open: " + opened.error().to_string());
    db_.emplace(std::move(*opened));
    auto env = environment_;
    host_.emplace(ExecutionHost::writer(
        *db_, std::make_shared<runtime::ThreadPool>("quarn-exec-test", 4), clock_,
        [env](std::string_view name) -> std::optional<std::string> {
          const auto found = env->find(std::string(name));
          if (found == env->end()) return std::nullopt;
          return found->second;
        }));
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
  ~TestHost() {
    host_.reset();
    if (db_) (void)db_->close();
  }

  const ExecutionHost& host() const { return *host_; }
  voreldb::Db& db() { return *db_; }
  base::ManualClock& clock() const { return *clock_; }
  // Installs other index services or a mutation executor.
  void set_index_services(std::shared_ptr<IndexServices> services) {
    ExecutionHost next = std::move(*host_).with_index_services(std::move(services));
    host_.reset();
    host_.emplace(std::move(next));
  }
  void set_index_access(std::shared_ptr<IndexAccess> access) {
    ExecutionHost next = std::move(*host_).with_index_access(std::move(access));
    host_.reset();
    host_.emplace(std::move(next));
  }
  void set_mutation_executor(MutationExecutor executor) {
    ExecutionHost next = std::move(*host_).with_mutation_executor(std::move(executor));
    host_.reset();
    host_.emplace(std::move(next));
  }
  const std::shared_ptr<objstore::ObjectStore>& objects() const { return objects_; }

  // Writes rows in one committed batch.
  void write(std::initializer_list<std::pair<base::Bytes, base::Bytes>> rows) {
    voreldb::WriteBatch batch;
    for (const auto& [key, value] : rows) ASSERT_TRUE(batch.put_with_options(key.view(), value.view()).has_value());
    auto written = db_->write_with_options(std::move(batch), voreldb::WriteOptions{0, false});
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
  }
  void put(const base::Bytes& key, std::string_view value = "v") { write({{key, base::Bytes::from_string(value)}}); }
  // A write that returns once it is durable in the object store, where a
  // reader finds it.
  void put_durable(const base::Bytes& key) {
    voreldb::WriteBatch batch;
    ASSERT_TRUE(batch.put_with_options(key.view(), base::as_bytes("v")).has_value());
    auto written = db_->write_with_options(std::move(batch), voreldb::WriteOptions{0, true});
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
  }

  // The physical key of a node's property row, an edge's endpoints row.
  static base::Bytes node_key(const DataScope& scope, std::uint64_t id) {
    return Key::data(scope, encoding::v1::NodePropertyKey{id}).to_bytes();
  }
  static base::Bytes edge_key(const DataScope& scope, std::uint64_t id) {
    return Key::data(scope, encoding::v1::EdgeEndpointsKey{id}).to_bytes();
  }
  void put_node(std::uint64_t id, const DataScope& scope = DataScope::legacy_unscoped()) { put(node_key(scope, id)); }
  void put_edge(std::uint64_t id, const DataScope& scope = DataScope::legacy_unscoped()) { put(edge_key(scope, id)); }

 private:
  std::shared_ptr<objstore::ObjectStore> objects_;
  std::shared_ptr<std::map<std::string, std::string>> environment_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::optional<voreldb::Db> db_;
  std::optional<ExecutionHost> host_;
};

// A host over a read-only reader that follows a writer's store.
class TestReaderHost {
 public:
  TestReaderHost(std::shared_ptr<objstore::ObjectStore> objects, voreldb::ReaderOptions options = {}) {
    auto built = voreldb::DbReaderBuilder::create("db", std::move(objects)).with_options(options).build();
    if (!built) throw std::runtime_error("test reader did not open: " + built.error().to_string());
    reader_ = std::make_shared<voreldb::DbReader>(std::move(*built));
    host_.emplace(ExecutionHost::reader(reader_, std::make_shared<runtime::ThreadPool>("quarn-exec-test", 2), clock_,
                                        [](std::string_view) { return std::optional<std::string>(); }));
  }
  TestReaderHost(const TestReaderHost&) = delete;
  TestReaderHost& operator=(const TestReaderHost&) = delete;
  ~TestReaderHost() {
    host_.reset();
    (void)reader_->close();
  }

  const ExecutionHost& host() const { return *host_; }
  voreldb::DbReader& reader() { return *reader_; }
  void set_index_services(std::shared_ptr<IndexServices> services) {
    ExecutionHost next = std::move(*host_).with_index_services(std::move(services));
    host_.reset();
    host_.emplace(std::move(next));
  }

 private:
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<voreldb::DbReader> reader_;
  std::optional<ExecutionHost> host_;
};

}  // namespace quarn::db::execution::testing
