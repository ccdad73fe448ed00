// A writer assembled by the write-path fixture, with short helpers for the
// transaction and snapshot tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../db/writer_fixture.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "voreldb/txn/db_snapshot.h"
#include "voreldb/txn/db_transaction.h"
#include "voreldb/txn/snapshot_manager.h"

namespace voreldb::txn_test {

using namespace writer_testing;
using quarn::base::Bytes;
using quarn::testing_support::error_of;
using Bound = BytesRange::Bound;

inline Bytes b(std::string_view text) { return Bytes::from_string(text); }
inline std::vector<std::uint8_t> v(std::string_view text) { return {text.begin(), text.end()}; }
inline BytesRange half_open(std::string_view start, std::string_view end) {
  return BytesRange{Bound::included(v(start)), Bound::excluded(v(end))};
}

inline const WriteOptions kNoWait{0, false};

// The keys and values an iterator yields, as "key=value" texts.
inline std::vector<std::string> drain(std::expected<DbIterator, Error> iterator) {
  EXPECT_TRUE(iterator.has_value()) << iterator.error().to_string();
  std::vector<std::string> rows;
  if (!iterator) return rows;
  for (;;) {
    auto row = iterator->next();
    EXPECT_TRUE(row.has_value()) << row.error().to_string();
    if (!row || !*row) return rows;
    rows.push_back(std::string((*row)->key.as_string_view()) + "=" + std::string((*row)->value.as_string_view()));
  }
}

inline std::optional<std::string> text(const std::expected<std::optional<Bytes>, Error>& value) {
  EXPECT_TRUE(value.has_value()) << value.error().to_string();
  if (!value || !*value) return std::nullopt;
  return std::string((*value)->as_string_view());
}

class TxnTest : public ::testing::Test {
 protected:
  void SetUp() override { writer = open(); }

  std::unique_ptr<TestWriter> open(WriterConfig config = {}) {
    auto opened = TestWriter::open(objects, std::move(config));
    EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
    return opened ? std::move(*opened) : nullptr;
  }

  Db& db() { return *writer->db; }
  DbInner& inner() { return writer->inner(); }

  // A plain write batch, not waiting for durability; its sequence number.
  std::uint64_t write(std::initializer_list<std::pair<std::string_view, std::string_view>> rows) {
    WriteBatch batch;
    for (auto [key, value] : rows) {
      EXPECT_TRUE(batch.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value)).has_value());
    }
    auto written = db().write_with_options(std::move(batch), kNoWait);
    EXPECT_TRUE(written.has_value()) << written.error().to_string();
    return written ? written->seq : 0;
  }
  std::uint64_t remove(std::string_view key) {
    WriteBatch batch;
    EXPECT_TRUE(batch.del(quarn::base::as_bytes(key)).has_value());
    auto written = db().write_with_options(std::move(batch), kNoWait);
    EXPECT_TRUE(written.has_value()) << written.error().to_string();
    return written ? written->seq : 0;
  }

  std::unique_ptr<DbTransaction> begin(IsolationMode mode = IsolationMode::Snapshot) {
    auto txn = db().begin(mode);
    EXPECT_TRUE(txn.has_value()) << txn.error().to_string();
    return txn ? std::move(*txn) : nullptr;
  }

  // Freezes the memtable and waits until the flusher installed it in level 0.
  void flush_to_l0() {
    ASSERT_TRUE(writer->flusher.has_value()) << "open the writer with_flusher";
    ASSERT_TRUE(inner().request_batch_writer_flush(true).has_value());
    ASSERT_TRUE(writer->flusher->flush(true).has_value());
  }

  std::shared_ptr<quarn::objstore::InMemoryStore> objects = quarn::objstore::InMemoryStore::create();
  std::unique_ptr<TestWriter> writer;
};

}  // namespace voreldb::txn_test
