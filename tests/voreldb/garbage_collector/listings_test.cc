// The table store's listings for the collector: ordered by id, WAL ids
// bounded, foreign names left out (with a warning in "compacted").
#include <gtest/gtest.h>

#include "gc_fixture.h"

namespace voreldb {
namespace {

using namespace gc_testing;
using quarn::base::LogLevel;

std::vector<std::string> ids_of(const std::vector<SstObjectMetadata>& tables) {
  std::vector<std::string> ids;
  for (const auto& table : tables) ids.push_back(gc_id_text(table.id));
  return ids;
}

TEST(TableStoreListings, CompactedTablesByIdWithoutForeignNames) {
  GcRoot root;
  const auto newer = quarn::base::Ulid::from_parts(2000, 0, 1);
  const auto older = quarn::base::Ulid::from_parts(1000, 0, 9);
  root.put_table(SsTableId::compacted(newer), 3);
  root.put_table(SsTableId::compacted(older), 5);
  root.put_object(*os::Path::parse("db/compacted/00000000000000000012.sst"), 1);
  root.put_object(*os::Path::parse("db/compacted/notes.txt"), 1);
  root.put_table(SsTableId::wal(3));  // another directory

  auto listed = root.tables_->list_compacted_ssts();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"SsTableId::Compacted(" + older.to_string() + ")",
                                                       "SsTableId::Compacted(" + newer.to_string() + ")"}));
  EXPECT_EQ((*listed)[0].meta.size, 5u);
  EXPECT_EQ((*listed)[0].meta.location.str(), "db/compacted/" + older.to_string() + ".sst");
  EXPECT_EQ((*listed)[0].meta.last_modified, kStart);
  const std::vector<std::string> warnings{
      "unexpected file found in compacted directory [location=db/compacted/00000000000000000012.sst]",
      "error while parsing file id [location=db/compacted/notes.txt, error=ULID text must be 26 characters]"};
  std::vector<std::string> got;
  for (const auto& entry : root.logs_.entries()) {
    if (entry.level == LogLevel::warn && entry.target == "voreldb::tablestore") got.push_back(entry.message);
  }
  EXPECT_EQ(got, warnings);
}

TEST(TableStoreListings, WalTablesInRangeByNumber) {
  GcRoot root;
  for (std::uint64_t id : {1, 9, 10, 19, 20, 31}) root.put_table(SsTableId::wal(id), id == 9 ? 0 : 4);
  // Written without padding: still an id, and ordered by number.
  root.put_object(*os::Path::parse("db/wal/7.sst"), 4);
  root.put_object(*os::Path::parse("db/wal/fence.tmp"), 4);
  auto listed = root.tables_->list_wal_ssts(0, 20);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"SsTableId::Wal(1)", "SsTableId::Wal(7)", "SsTableId::Wal(9)",
                                                       "SsTableId::Wal(10)", "SsTableId::Wal(19)"}));
  EXPECT_EQ((*listed)[2].meta.size, 0u);
  auto bounded = root.tables_->list_wal_ssts(10, 11);
  ASSERT_TRUE(bounded.has_value());
  EXPECT_EQ(ids_of(*bounded), std::vector<std::string>{"SsTableId::Wal(10)"});
}

TEST(TableStoreListings, AListingErrorIsTheResult) {
  GcRoot root;
  root.put_table(SsTableId::wal(1));
  root.store_->add_rule(os::FaultRule{os::Operation::List, "*", 1, ~std::uint64_t{0},
                                      os::Fault::break_list_after(0, os::Error::generic("fault", "listing broke"))});
  EXPECT_FALSE(root.tables_->list_wal_ssts(0, 100).has_value());
  EXPECT_FALSE(root.tables_->list_compacted_ssts().has_value());
}

}  // namespace
}  // namespace voreldb
