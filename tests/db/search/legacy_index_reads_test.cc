// The legacy index row readers over the storage engine's read handles:
// absent rows, scopes, the handle's own view and undecodable values.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/hex.h"
#include "db/encoding/v1/values/id_set.h"
#include "db/search/legacy_index_reads.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/batch_write.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/txn/db_snapshot.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::search {
namespace {

using base::Bytes;
using encoding::v1::DataScope;
using encoding::v1::SecondaryEqualityValue;
using testing_support::error_of;

const DataScope kUnscoped = DataScope::legacy_unscoped();
const DataScope kTenant = DataScope::tenant(encoding::v1::TenantId{0x0102030405060708, 0x090a0b0c0d0e0f10});

std::vector<std::uint64_t> ids_of(const std::expected<IdSet, QuarnDbError>& set) {
  EXPECT_TRUE(set.has_value()) << set.error().to_string();
  return set ? set->to_vector() : std::vector<std::uint64_t>{};
}

class LegacyIndexReads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = voreldb::DbBuilder::create("db", objstore::InMemoryStore::create()).build();
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    db_.emplace(std::move(*opened));
  }
  void TearDown() override {
    if (db_) (void)db_->close();
  }
  void write(std::initializer_list<std::pair<Bytes, Bytes>> rows) {
    voreldb::WriteBatch batch;
    for (const auto& [key, value] : rows) ASSERT_TRUE(batch.put_with_options(key.view(), value.view()).has_value());
    ASSERT_TRUE(db_->write_with_options(std::move(batch), voreldb::WriteOptions{0, false}).has_value());
  }

  std::optional<voreldb::Db> db_;
};

// The keys the readers build: family 0x03, the kind byte, the hashes, all
// behind the tenant's 16 bytes when there is one.
TEST_F(LegacyIndexReads, KeysCarryTheScopeFamilyAndKind) {
  struct Case {
    const char* label;
    Bytes key;
    std::size_t length;
    std::string head;
  };
  const std::string tenant_hex = "0102030405060708090a0b0c0d0e0f10";
  const std::vector<Case> cases{
      {"equality", legacy_equality_key(kUnscoped, "$label", "Person"), 14, "0300"},
      {"equality, tenant", legacy_equality_key(kTenant, "$label", "Person"), 30, tenant_hex + "0300"},
      {"global edge equality", global_edge_equality_key(kUnscoped, "KNOWS\x1Fsince", "x"), 14, "0308"},
      {"edge label", global_edge_label_key(kUnscoped, "KNOWS"), 10, "0304"},
      {"edge label, tenant", global_edge_label_key(kTenant, "KNOWS"), 26, tenant_hex + "0304"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.key.size(), c.length);
    EXPECT_TRUE(base::to_hex(c.key.view()).starts_with(c.head)) << base::to_hex(c.key.view());
  }
  // Name and value hashes both enter the key.
  EXPECT_NE(legacy_equality_key(kUnscoped, "a", "b"), legacy_equality_key(kUnscoped, "a", "c"));
  EXPECT_NE(legacy_equality_key(kUnscoped, "a", "b"), legacy_equality_key(kUnscoped, "d", "b"));
}

TEST_F(LegacyIndexReads, RowsByScopeAndAbsentRowsAsEmptySets) {
  write({{global_edge_label_key(kUnscoped, "KNOWS"), SecondaryEqualityValue::encode_ids(IdSet{4, 1})},
         {global_edge_label_key(kTenant, "KNOWS"), SecondaryEqualityValue::encode_ids(IdSet{9})},
         {legacy_equality_key(kUnscoped, "$label", "Person"), SecondaryEqualityValue::encode_ids(IdSet{2})},
         {global_edge_equality_key(kTenant, "KNOWS\x1Fsince", "2020"), SecondaryEqualityValue::encode_ids(IdSet{7})}});
  const voreldb::Db& db = *db_;
  EXPECT_EQ(ids_of(lookup_global_edge_label_index_scoped(db, kUnscoped, "KNOWS")), (std::vector<std::uint64_t>{1, 4}));
  EXPECT_EQ(ids_of(lookup_global_edge_label_index_scoped(db, kTenant, "KNOWS")), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(ids_of(lookup_global_edge_label_index_scoped(db, kUnscoped, "LIKES")), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(ids_of(lookup_equality_index_set_scoped(db, kUnscoped, "$label", "Person")),
            (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(ids_of(lookup_equality_index_set_scoped(db, kTenant, "$label", "Person")), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(ids_of(lookup_global_edge_equality_index_set_scoped(db, kTenant, "KNOWS\x1Fsince", "2020")),
            (std::vector<std::uint64_t>{7}));
  // The node and edge equality rows of one key and value are apart.
  EXPECT_EQ(ids_of(lookup_equality_index_set_scoped(db, kTenant, "KNOWS\x1Fsince", "2020")),
            (std::vector<std::uint64_t>{}));
}

// Each handle answers from its own view: a snapshot keeps its state, a
// transaction sees its own writes.
TEST_F(LegacyIndexReads, EveryReadHandleAnswersFromItsOwnView) {
  const Bytes key = global_edge_label_key(kUnscoped, "KNOWS");
  write({{key, SecondaryEqualityValue::encode_ids(IdSet{1})}});
  auto snapshot = db_->snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().to_string();
  write({{key, SecondaryEqualityValue::encode_ids(IdSet{1, 2})}});
  auto tx = db_->begin(voreldb::IsolationMode::Snapshot);
  ASSERT_TRUE(tx.has_value()) << tx.error().to_string();
  ASSERT_TRUE((*tx)->put(key.view(), SecondaryEqualityValue::encode_ids(IdSet{3}).view()).has_value());

  EXPECT_EQ(ids_of(lookup_global_edge_label_index_scoped(**snapshot, kUnscoped, "KNOWS")),
            (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(ids_of(lookup_global_edge_label_index_scoped(*db_, kUnscoped, "KNOWS")),
            (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(ids_of(lookup_global_edge_label_index_scoped(**tx, kUnscoped, "KNOWS")), (std::vector<std::uint64_t>{3}));
}

TEST_F(LegacyIndexReads, UndecodableValuesAreEncodingErrors) {
  const std::vector<Bytes> values{Bytes(), Bytes::from_string("\x01"),
                                  // One bucket announced, none present.
                                  Bytes(std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0})};
  for (const Bytes& value : values) {
    SCOPED_TRACE(base::to_hex(value.view()));
    write({{global_edge_label_key(kUnscoped, "BROKEN"), value}});
    const auto set = lookup_global_edge_label_index_scoped(*db_, kUnscoped, "BROKEN");
    EXPECT_EQ(error_of(set).kind(), QuarnDbError::Kind::Encoding);
    EXPECT_TRUE(error_of(set).to_string().starts_with("Encoding error: IO error: ")) << error_of(set).to_string();
  }
}

}  // namespace
}  // namespace quarn::db::search
