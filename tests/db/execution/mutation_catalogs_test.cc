// The mutation catalogs read inside a write transaction from the scope's
// index records.
#include "db/execution/mutation_catalogs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/encoding/v1/values/index_v2/record.h"
#include "db/index_v2/repository/record_reads.h"
#include "index_v2/record_fixtures.h"
#include "support/error_of.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;
using encoding::v1::TenantId;
using index_v2::model::IndexRecordV2;
using index_v2::model::IndexState;
using testing::TestHost;
using testing_support::error_of;
namespace fixtures = index_v2::model::testing;

const DataScope kTenant = DataScope::tenant(TenantId{.high = 4, .low = 5});
const DataScope kOtherTenant = DataScope::tenant(TenantId{.high = 4, .low = 6});

class MutationCatalogsTest : public ::testing::Test {
 protected:
  void plant(const DataScope& scope, const IndexRecordV2& record) { plant_as(scope, record.identity(), record); }
  // The record's bytes under the key of `identity`.
  void plant_as(const DataScope& scope, const index_v2::model::IndexIdentity& identity, const IndexRecordV2& record) {
    host_.write({{index_v2::repository::index_record_key(scope, identity),
                  encoding::v1::values::index_v2::encode_index_record(record)}});
  }
  std::unique_ptr<voreldb::DbTransaction> begin() {
    auto tx = host_.db().begin(voreldb::IsolationMode::Serializable);
    EXPECT_TRUE(tx.has_value());
    return std::move(*tx);
  }

  TestHost host_;
};

TEST_F(MutationCatalogsTest, RecordsGoToTheirFamilysSetByState) {
  auto tx = begin();
  ASSERT_TRUE(load_vector_mutation_set(*tx, kTenant)->targets.empty());
  ASSERT_TRUE(load_secondary_mutation_set(*tx, kTenant)->targets.empty());
  ASSERT_TRUE(load_text_mutation_set(*tx, kTenant)->targets.empty());

  plant(kTenant, fixtures::building_record(fixtures::secondary_definition("A"), 1));
  plant(kTenant, fixtures::active_record(fixtures::range_definition("B"), 2));
  plant(kTenant, fixtures::building_record(fixtures::vector_definition(std::nullopt, "C"), 3));
  plant(kTenant, fixtures::active_record(fixtures::vector_definition(std::nullopt, "D"), 4));
  plant(kTenant, fixtures::building_record(fixtures::text_definition("E"), 5));
  plant(kTenant, fixtures::active_record(fixtures::text_definition("F"), 6));
  // Records that are going away are in no set.
  const auto dying = fixtures::active_record(fixtures::secondary_definition("G"), 7);
  plant(kTenant, fixtures::make_record(fixtures::secondary_definition("G"),
                                       IndexState::Dropping{fixtures::operation_id(0x12), *dying.state().physical()}, 7));
  plant(kTenant, fixtures::make_record(fixtures::text_definition("H"),
                                       IndexState::Aborting{fixtures::operation_id(0x12),
                                                            fixtures::generation_for(fixtures::text_definition("H"), 3)},
                                       8));
  // Another tenant's records are never read.
  plant(kOtherTenant, fixtures::active_record(fixtures::secondary_definition("Z"), 9));

  tx = begin();
  const auto secondary = load_secondary_mutation_set(*tx, kTenant);
  ASSERT_TRUE(secondary) << secondary.error().to_string();
  std::map<std::uint64_t, bool> building;
  for (const auto& target : secondary->targets) building[target.index_id.value()] = target.building;
  EXPECT_EQ(building, (std::map<std::uint64_t, bool>{{1, true}, {2, false}}));

  const auto vector = load_vector_mutation_set(*tx, kTenant);
  ASSERT_TRUE(vector) << vector.error().to_string();
  std::map<std::uint64_t, bool> with_handle;
  for (const auto& target : vector->targets) {
    with_handle[target.index_id.value()] = target.active_handle.has_value();
    EXPECT_EQ(target.generation.value(), 3u);
  }
  EXPECT_EQ(with_handle, (std::map<std::uint64_t, bool>{{3, false}, {4, true}}));

  const auto text = load_text_mutation_set(*tx, kTenant);
  ASSERT_TRUE(text) << text.error().to_string();
  ASSERT_EQ(text->targets.size(), 1u);
  EXPECT_EQ(text->targets[0].index_id.value(), 5u);
  ASSERT_EQ(text->active_handles.size(), 1u);
  EXPECT_EQ(text->active_handles[0].index_id().value(), 6u);
}

// A row whose value names another identity than its key fails every load in
// the load's own words, whatever the record's family.
TEST_F(MutationCatalogsTest, IdentityMismatchIsReportedInEachFamilysWords) {
  const auto record = fixtures::active_record(fixtures::secondary_definition("A"), 1);
  plant_as(kTenant, fixtures::secondary_definition("Other").identity(), record);
  auto tx = begin();
  EXPECT_EQ(error_of(load_vector_mutation_set(*tx, kTenant)).to_string(),
            "V2 index catalog corruption: vector mutation catalog key/value identity mismatch");
  EXPECT_EQ(error_of(load_secondary_mutation_set(*tx, kTenant)).to_string(),
            "V2 index catalog corruption: secondary mutation catalog key/value identity mismatch");
  EXPECT_EQ(error_of(load_text_mutation_set(*tx, kTenant)).to_string(),
            "V2 index catalog corruption: text mutation catalog key/value identity mismatch");
  // Other scopes are untouched by it.
  EXPECT_TRUE(load_vector_mutation_set(*tx, kOtherTenant));
}

}  // namespace
}  // namespace quarn::db::execution
