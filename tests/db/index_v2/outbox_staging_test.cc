// Staging of new operations and of the blob-mismatch block, over a real
// storage engine: the exact rows a committed staging leaves, and refusals
// that stage nothing (committing the refused transaction changes no byte).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "db/index_v2/outbox/staging.h"
#include "execution/test_host.h"
#include "index_v2/outbox_fixtures.h"
#include "index_v2/planted_rows.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::outbox {
namespace {

using execution::testing::TestHost;
using model::IndexState;
using model::IndexStateEvent;
using namespace testing;
namespace values = encoding::v1::values::index_v2;

const std::string kCorrupt = "V2 index catalog corruption: ";

Rows sorted(Rows rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return base::compare_bytes(a.first.view(), b.first.view()) < 0;
  });
  return rows;
}

Rows without_key(Rows rows, const base::Bytes& key) {
  std::erase_if(rows, [&](const auto& row) { return row.first == key; });
  return rows;
}

IndexOperationRecord with(std::uint64_t revision, std::uint64_t operation_revision,
                          std::uint32_t attempt, IndexOperationExecutionState state,
                          std::uint8_t id = 0x11) {
  return value_of(IndexOperationRecord::try_new(
      model::testing::operation_id(id), model::IndexId(7), definition().identity(),
      model::IndexGenerationId(3), revision, operation_revision, op::IndexOperationKind::Build,
      op::IndexOperationFamily::Secondary, scan_progress(kUnscoped, std::nullopt), attempt,
      std::move(state)));
}

// A stored active index (revision 2) retaining its completed build 0x11.
Rows stored_active() {
  const auto done = value_of(claimed(fresh(kUnscoped, op::IndexOperationKind::Build))
                                 .complete(op::IndexOperationOutcome::Activated, 2));
  return link_rows(kUnscoped, model::testing::transitioned(building(), IndexStateEvent::Activate{}),
                   done, std::nullopt);
}

// A stored dropped index (revision 3) retaining its completed drop 0x11.
Rows stored_dropped() {
  const auto active = model::testing::transitioned(building(), IndexStateEvent::Activate{});
  const auto dropping = model::testing::transitioned(active, IndexStateEvent::BeginDrop{op_id()});
  const auto done = value_of(claimed(fresh(kUnscoped, op::IndexOperationKind::Drop, 3))
                                 .complete(op::IndexOperationOutcome::Dropped, 4));
  return link_rows(kUnscoped,
                   model::testing::transitioned(dropping, IndexStateEvent::CompleteDrop{}), done,
                   std::nullopt);
}

struct Staging {
  model::IndexRecordV2 index;
  IndexOperationRecord operation;
  std::optional<std::uint64_t> expected_revision;
};

// The staging of a drop of the stored active index by operation 0x12.
Staging drop_of_active() {
  const auto active = model::testing::transitioned(building(), IndexStateEvent::Activate{});
  const auto dropping = model::testing::transitioned(
      active, IndexStateEvent::BeginDrop{model::testing::operation_id(0x12)});
  return {dropping, fresh(kUnscoped, op::IndexOperationKind::Drop, 3, 0x12), 2};
}

// The recreation of the dropped index as generation 4 by build 0x12.
Staging recreate_dropped() {
  const auto dropped = values::decode_index_record(stored_dropped()[0].second.view());
  const auto rebuilt = model::testing::transitioned(
      *dropped, IndexStateEvent::Recreate{model::testing::operation_id(0x12),
                                          model::testing::generation_for(definition(), 4)});
  auto operation = value_of(IndexOperationRecord::try_new(
      model::testing::operation_id(0x12), model::IndexId(7), definition().identity(),
      model::IndexGenerationId(4), rebuilt.revision(), 1, op::IndexOperationKind::Build,
      op::IndexOperationFamily::Secondary, scan_progress(kUnscoped, std::nullopt), 0,
      IndexOperationExecutionState{IndexOperationExecutionState::Queued{}}));
  return {rebuilt, operation, dropped->revision()};
}

TEST(StageOperation, WritesRecordOperationAndPointerAndRemovesTheReplacedOperation) {
  const auto create =
      Staging{building(), fresh(kTenant, op::IndexOperationKind::Build), std::nullopt};
  struct Case {
    std::string name;
    Rows stored;
    DataScope scope;
    Staging staging;
  };
  const std::vector<Case> cases = {
      {"create", {}, kTenant, create},
      {"recreate a dropped index", stored_dropped(), kUnscoped, recreate_dropped()},
      {"drop an active index", stored_active(), kUnscoped, drop_of_active()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    plant(host, c.stored);
    auto transaction = value_of(host.db().begin(voreldb::IsolationMode::Serializable));
    const auto staged = stage_operation(c.scope, *transaction, c.staging.index, c.staging.operation,
                                        c.staging.expected_revision);
    ASSERT_TRUE(staged.has_value()) << staged.error().to_string();
    ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(transaction)).has_value());

    // The replaced operation's row is gone; the three new rows are there,
    // the pointer at operation revision 1.
    Rows expected = without_key(c.stored, scoped_operation_key(c.scope, op_id()));
    expected = without_key(expected, scoped_index_key(c.scope, c.staging.index));
    for (auto& row : link_rows(c.scope, c.staging.index, c.staging.operation,
                               OperationPointer{c.scope, c.staging.operation.index_id(),
                                                c.staging.operation.generation(), 1})) {
      expected.push_back(row);
    }
    EXPECT_EQ(all_rows(host.db()), sorted(expected));
    const auto link = load_exact_link(c.scope, c.staging.operation.operation_id(),
                                      *value_of(host.db().begin(voreldb::IsolationMode::Snapshot)));
    ASSERT_TRUE(link.has_value() && link->has_value());
    EXPECT_EQ((*link)->operation, c.staging.operation);
  }
}

TEST(StageOperation, RefusalsInCheckOrderStageNothing) {
  const auto active_rows = stored_active();
  const auto max_dropped = [] {
    auto dropped = value_of(
        model::IndexRecordV2::try_new(model::IndexId(7), definition().identity(), definition(),
                                      std::numeric_limits<std::uint64_t>::max(),
                                      IndexState::Dropped{op_id(), model::IndexGenerationId(3)}));
    return Rows{{scoped_index_key(kUnscoped, dropped), values::encode_index_record(dropped)}};
  }();
  const auto queued_drop_rows = [] {
    auto rows = stored_active();
    rows[1].second =
        values::encode_operation_record(fresh(kUnscoped, op::IndexOperationKind::Build, 2));
    return rows;
  }();
  const auto drop = drop_of_active();
  const auto fresh_queue = IndexOperationExecutionState{IndexOperationExecutionState::Queued{}};
  struct Case {
    std::string name;
    Rows stored;
    Staging staging;
    std::string error;
  };
  const std::string fresh_error =
      kCorrupt + "new index operation must begin at queued revision one with attempt zero";
  const std::vector<Case> cases = {
      {"claimed operation",
       {},
       {building(), claimed(fresh(kUnscoped, op::IndexOperationKind::Build)), std::nullopt},
       fresh_error},
      {"attempt one", {}, {building(), with(1, 1, 1, fresh_queue), std::nullopt}, fresh_error},
      {"operation revision two",
       {},
       {building(), with(1, 2, 0, fresh_queue), std::nullopt},
       fresh_error},
      {"retry time",
       {},
       {building(), with(1, 1, 0, {IndexOperationExecutionState::Queued{5}}), std::nullopt},
       fresh_error},
      {"record retains another operation",
       {},
       {building(), fresh(kUnscoped, op::IndexOperationKind::Build, 1, 0x12), std::nullopt},
       kCorrupt + "canonical lifecycle state and retained operation disagree"},
      {"canonical index exists",
       active_rows,
       {building(), fresh(kUnscoped, op::IndexOperationKind::Build), std::nullopt},
       kCorrupt + "canonical index unexpectedly exists"},
      {"new index at revision two",
       {},
       {building(2), fresh(kUnscoped, op::IndexOperationKind::Build, 2), std::nullopt},
       kCorrupt + "new canonical index must begin at revision one"},
      {"expected index missing", {}, drop, kCorrupt + "expected canonical index is missing"},
      {"revision changed",
       active_rows,
       {drop.index, drop.operation, 1},
       kCorrupt + "canonical index revision changed"},
      {"index id changed",
       [&] {
         auto other = model::testing::active_record(definition(), 8, 2);
         return Rows{{scoped_index_key(kUnscoped, other), values::encode_index_record(other)}};
       }(),
       drop, kCorrupt + "later operation does not preserve canonical index identity"},
      {"stored revision exhausted",
       max_dropped,
       {building(5), fresh(kUnscoped, op::IndexOperationKind::Build, 5),
        std::numeric_limits<std::uint64_t>::max()},
       "Invalid V2 index model: index revision is exhausted"},
      {"revision not incremented", active_rows,
       [&] {
         auto dropping = value_of(model::IndexRecordV2::try_new(
             model::IndexId(7), definition().identity(), definition(), 4,
             IndexState::Dropping{model::testing::operation_id(0x12),
                                  model::testing::generation_for(definition(), 3)}));
         return Staging{dropping, fresh(kUnscoped, op::IndexOperationKind::Drop, 4, 0x12), 2};
       }(),
       kCorrupt + "later operation must checked-increment the canonical revision"},
      {"stored index still building",
       link_rows(kUnscoped, building(2), fresh(kUnscoped, op::IndexOperationKind::Build, 2),
                 std::nullopt),
       drop, kCorrupt + "a later operation may replace only a terminal retained operation"},
      {"prior operation missing",
       {active_rows[0]},
       drop,
       kCorrupt + "prior terminal operation is missing"},
      {"prior operation not terminal", queued_drop_rows, drop,
       kCorrupt + "canonical lifecycle state and retained operation disagree"},
      {"stored index undecodable",
       {{active_rows[0].first, base::Bytes::from_string("\x01")}},
       drop,
       "Encoding error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    plant(host, c.stored);
    const Rows before = all_rows(host.db());
    auto transaction = value_of(host.db().begin(voreldb::IsolationMode::Serializable));
    index_v2::testing::expect_outcome(
        stage_operation(kUnscoped, *transaction, c.staging.index, c.staging.operation,
                        c.staging.expected_revision),
        c.error);
    // Even committed, the refused transaction holds no write.
    ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(transaction)).has_value());
    EXPECT_EQ(all_rows(host.db()), before);
  }
}

// A text build of index 7 in the unscoped space, queued at record revision 1.
IndexOperationRecord text_build(std::uint8_t id = 0x11) {
  const op::SourceScanProgress scan{node_cursor(kUnscoped, 100), std::nullopt, {}};
  return value_of(IndexOperationRecord::try_new(
      model::testing::operation_id(id), model::IndexId(7),
      model::testing::text_definition().identity(), model::IndexGenerationId(3), 1, 1,
      op::IndexOperationKind::Build, op::IndexOperationFamily::Text,
      op::TextBuildProgress{
          op::TextBuildStage(op::Phase<op::TextBuildPhase::Scan, op::SourceScanProgress>{scan})},
      0, IndexOperationExecutionState{IndexOperationExecutionState::Queued{}}));
}

TEST(StageBlobMismatchBlock, BlocksARunnableTextBuildAndRemovesItsPointer) {
  const auto text_index = model::testing::building_record(model::testing::text_definition());
  const auto intent = model::TextUploadIntentId(epoch(0x55));
  for (const auto& operation : {text_build(), claimed(text_build())}) {
    SCOPED_TRACE(operation.execution_state().name());
    TestHost host;
    const auto rows = link_rows(kUnscoped, text_index, operation, pointer_of(kUnscoped, operation));
    plant(host, rows);
    auto transaction = value_of(host.db().begin(voreldb::IsolationMode::Serializable));
    const auto blocked =
        stage_blob_mismatch_block(*transaction, kUnscoped, text_index, operation, intent);
    ASSERT_TRUE(blocked.has_value()) << blocked.error().to_string();
    EXPECT_EQ(*blocked, value_of(operation.block_for_blob_mismatch(intent)));
    ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(transaction)).has_value());
    EXPECT_EQ(all_rows(host.db()),
              sorted(link_rows(kUnscoped, text_index, *blocked, std::nullopt)));
  }

  const auto secondary = claimed(fresh(kUnscoped, op::IndexOperationKind::Build));
  const auto already = value_of(text_build().block_for_blob_mismatch(intent));
  struct Case {
    std::string name;
    model::IndexRecordV2 index;
    IndexOperationRecord operation;
  };
  const std::vector<Case> refusals = {
      {"secondary build", building(), secondary},
      {"already blocked", text_index, already},
      {"drop", drop_of_active().index, drop_of_active().operation},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    TestHost host;
    auto transaction = value_of(host.db().begin(voreldb::IsolationMode::Serializable));
    const auto refused = c.operation.block_for_blob_mismatch(intent);
    ASSERT_FALSE(refused.has_value());
    const auto result =
        stage_blob_mismatch_block(*transaction, kUnscoped, c.index, c.operation, intent);
    EXPECT_EQ(quarn::testing_support::error_of(result).to_string(),
              kCorrupt + refused.error().to_string());
    ASSERT_TRUE(voreldb::DbTransaction::commit(std::move(transaction)).has_value());
    EXPECT_TRUE(all_rows(host.db()).empty());
  }
}

}  // namespace
}  // namespace quarn::db::index_v2::outbox
