// Helpers of the repository tests that plant raw rows and compare outcomes:
// a transaction holding planted rows as its own writes, and the check of a
// result against an expected error text prefix.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "db/error.h"
#include "execution/test_host.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::index_v2::testing {

using PlantedRows = std::vector<std::pair<base::Bytes, base::Bytes>>;

// A transaction on `host` whose own uncommitted writes are `rows`.
inline std::unique_ptr<voreldb::DbTransaction> transaction_with(execution::testing::TestHost& host,
                                                                const PlantedRows& rows = {}) {
  auto txn = host.db().begin(voreldb::IsolationMode::Snapshot);
  if (!txn) throw std::runtime_error(txn.error().to_string());
  for (const auto& [key, value] : rows) {
    if (!(*txn)->put(key.view(), value.view())) throw std::runtime_error("planting a row failed");
  }
  return std::move(*txn);
}

// Success when `error_prefix` is empty, else an error whose display text
// starts with it.
template <class T>
void expect_outcome(const std::expected<T, QuarnDbError>& result, std::string_view error_prefix) {
  if (error_prefix.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
  } else if (result.has_value()) {
    ADD_FAILURE() << "expected an error starting with: " << error_prefix;
  } else {
    EXPECT_TRUE(result.error().to_string().starts_with(error_prefix)) << result.error().to_string();
  }
}

}  // namespace quarn::db::index_v2::testing
