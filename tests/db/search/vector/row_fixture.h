// A real storage engine on the in-memory store, one vector keyspace (index
// 7, "vidx", unscoped) and short helpers for raw rows and transactions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/keys/vector_key.h"
#include "db/search/vector/metadata.h"
#include "db/search/vector/row_keyspace.h"
#include "db/search/vector/write_transaction.h"
#include "execution/test_host.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::search::vector::testing {

namespace v1 = encoding::v1;

inline base::Bytes bytes(std::initializer_list<std::uint8_t> list) { return base::Bytes(std::vector<std::uint8_t>(list)); }

inline VectorIndexMetadata metadata_named(std::string name) {
  VectorIndexMetadata metadata;
  metadata.config = VectorIndexConfig{
      .name = std::move(name),
      .property = "embedding",
      .dimension = 4,
      .m = 16,
      .m0 = 32,
      .ef_construction = 200,
      .ml = 0.36067f,
      .simhash_threshold = 20,
      .sampling_ratio = 0.5f,
      .adaptive_enabled = false,
      .adaptive_failure_probability = 0.01f,
  };
  return metadata;
}

class VectorRowsTest : public ::testing::Test {
 protected:
  VectorRowKeyspace keyspace{v1::DataScope::legacy_unscoped(), "vidx", 7};

  std::unique_ptr<voreldb::DbTransaction> begin() {
    auto tx = host_.db().begin(voreldb::IsolationMode::Snapshot);
    if (!tx) throw std::runtime_error("transaction did not begin: " + tx.error().to_string());
    return std::move(*tx);
  }
  static void commit(std::unique_ptr<voreldb::DbTransaction> tx) {
    auto committed = voreldb::DbTransaction::commit(std::move(tx));
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }
  base::Bytes key(const v1::VectorKey& form) const { return keyspace.key(form); }
  // Commits rows under the fixture keyspace's forms.
  void write(std::initializer_list<std::pair<v1::VectorKey, base::Bytes>> rows) {
    for (const auto& [form, value] : rows) host_.write({{key(form), value}});
  }
  execution::testing::TestHost& host() { return host_; }

 private:
  execution::testing::TestHost host_;
};

}  // namespace quarn::db::search::vector::testing
