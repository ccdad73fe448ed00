// One claimed step end to end over a real storage engine and a scriptable
// driver: the rows each result commits, the transient back-off, the claim
// and family checks, commit-error resolution and the failpoints on the way.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "db/index_v2/outbox/claimed_step.h"
#include "db/index_v2/outbox/failpoints.h"
#include "db/index_v2/outbox/link.h"
#include "db/index_v2/worker/scope_gates.h"
#include "execution/test_host.h"
#include "index_v2/outbox_fake_driver.h"
#include "index_v2/outbox_fixtures.h"
#include "index_v2/planted_rows.h"
#include "objstore/local_store.h"
#include "support/error_of.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/batch_write.h"
#include "voreldb/db/builder.h"

namespace quarn::db::index_v2::outbox {
namespace {

using execution::testing::TestHost;
using model::IndexStateEvent;
using quarn::testing_support::error_of;
using namespace testing;
using R = IndexOperationStepResult;

const std::string kCorrupt = "V2 index catalog corruption: ";
constexpr std::uint64_t kNow = 1'000'000;

Rows sorted(Rows rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return base::compare_bytes(a.first.view(), b.first.view()) < 0;
  });
  return rows;
}

// A planted claimed link: the index record, the operation claimed under
// epoch 0x21 and its pointer.
struct Planted {
  model::IndexRecordV2 index;
  IndexOperationRecord operation;
};

Planted claimed_build() {
  return {building(), claimed(fresh(kUnscoped, op::IndexOperationKind::Build))};
}

Planted claimed_abort() {
  const auto aborting = model::testing::transitioned(building(), IndexStateEvent::BeginAbort{});
  const auto queued =
      value_of(fresh(kUnscoped, op::IndexOperationKind::Build).begin_abort(aborting.revision()));
  return {aborting, claimed(queued)};
}

Planted claimed_drop() {
  const auto active = model::testing::transitioned(building(), IndexStateEvent::Activate{});
  const auto dropping = model::testing::transitioned(active, IndexStateEvent::BeginDrop{op_id()});
  return {dropping, claimed(fresh(kUnscoped, op::IndexOperationKind::Drop, dropping.revision()))};
}

Planted claimed_text_build() {
  const op::SourceScanProgress scan{node_cursor(kUnscoped, 100), std::nullopt, {}};
  const auto queued = value_of(IndexOperationRecord::try_new(
      op_id(), model::IndexId(7), model::testing::text_definition().identity(),
      model::IndexGenerationId(3), 1, 1, op::IndexOperationKind::Build,
      op::IndexOperationFamily::Text,
      op::TextBuildProgress{
          op::TextBuildStage(op::Phase<op::TextBuildPhase::Scan, op::SourceScanProgress>{scan})},
      0, IndexOperationExecutionState{IndexOperationExecutionState::Queued{}}));
  return {model::testing::building_record(model::testing::text_definition()), claimed(queued)};
}

// A text build scanning from node `resume`.
op::IndexOperationProgress text_progress(std::uint64_t resume) {
  const op::SourceScanProgress scan{
      node_cursor(kUnscoped, 100), node_cursor(kUnscoped, resume), {}};
  return op::TextBuildProgress{
      op::TextBuildStage(op::Phase<op::TextBuildPhase::Scan, op::SourceScanProgress>{scan})};
}

Rows planted_rows(const Planted& p) {
  return link_rows(kUnscoped, p.index, p.operation, pointer_of(kUnscoped, p.operation));
}

ClaimedOperation claim_of(const Planted& p) { return {kUnscoped, p.operation}; }

std::expected<ClaimedStepOutcome, QuarnDbError> run(TestHost& host, const ClaimedOperation& claimed,
                                                    const FakeDriver& driver) {
  return execute_claimed_step(host.db(), claimed, driver, kSecondaryStepSettings, kNow,
                              std::stop_token());
}

// The rows a committed step leaves: its own row and the checkpoint.
Rows committed_rows(const model::IndexRecordV2& index, const IndexOperationRecord& operation,
                    bool pointer) {
  auto rows = link_rows(kUnscoped, index, operation,
                        pointer ? std::optional(pointer_of(kUnscoped, operation)) : std::nullopt);
  rows.emplace_back(fake_step_row(), base::Bytes::from_string("step"));
  return sorted(rows);
}

TEST(ExecuteClaimedStep, EachResultCommitsItsCheckpointWithTheStepsRows) {
  const auto next_scan = scan_progress(kUnscoped, 42);
  const op::IndexOperationBlocker blocker{op::IndexOperationBlocker::UniquenessViolation{4, 9}};
  struct Case {
    std::string name;
    Planted planted;
    FakeDriver::Form form;
    std::optional<R> ready;
    R result;
    ClaimedStepOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"progress",
       claimed_build(),
       FakeDriver::Form::Repository,
       std::nullopt,
       {R::Progress{next_scan}},
       ClaimedStepOutcome::Progressed},
      {"block",
       claimed_build(),
       FakeDriver::Form::Repository,
       std::nullopt,
       {R::Block{blocker}},
       ClaimedStepOutcome::Blocked},
      {"activate",
       claimed_build(),
       FakeDriver::Form::Repository,
       std::nullopt,
       {R::Complete{op::IndexOperationOutcome::Activated}},
       ClaimedStepOutcome::Completed},
      {"complete an abort",
       claimed_abort(),
       FakeDriver::Form::Repository,
       std::nullopt,
       {R::Complete{op::IndexOperationOutcome::Aborted}},
       ClaimedStepOutcome::Completed},
      {"complete a drop",
       claimed_drop(),
       FakeDriver::Form::Repository,
       std::nullopt,
       {R::Complete{op::IndexOperationOutcome::Dropped}},
       ClaimedStepOutcome::Completed},
      {"reader lifecycle without a ready result",
       claimed_build(),
       FakeDriver::Form::ReaderLifecycle,
       std::nullopt,
       {R::Progress{next_scan}},
       ClaimedStepOutcome::Progressed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    plant(host, planted_rows(c.planted));
    FakeDriver driver;
    driver.form = c.form;
    driver.script = answer(c.result);
    const auto outcome = run(host, claim_of(c.planted), driver);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(*outcome, c.outcome);

    // The expected checkpoint, from the model's own transitions.
    auto index = c.planted.index;
    std::optional<IndexOperationRecord> operation;
    bool pointer = false;
    if (const auto* p = std::get_if<R::Progress>(&c.result.result)) {
      operation = value_of(c.planted.operation.progressed(p->progress));
      pointer = true;
    } else if (const auto* b = std::get_if<R::Block>(&c.result.result)) {
      operation = value_of(c.planted.operation.block(b->blocker));
    } else {
      const auto o = std::get<R::Complete>(c.result.result).outcome;
      const IndexStateEvent event = o == op::IndexOperationOutcome::Activated
                                        ? IndexStateEvent(IndexStateEvent::Activate{})
                                    : o == op::IndexOperationOutcome::Aborted
                                        ? IndexStateEvent(IndexStateEvent::CompleteAbort{})
                                        : IndexStateEvent(IndexStateEvent::CompleteDrop{});
      index = model::testing::transitioned(index, event);
      operation = value_of(c.planted.operation.complete(o, index.revision()));
    }
    EXPECT_EQ(all_rows(host.db()), committed_rows(index, *operation, pointer));
    EXPECT_EQ(driver.steps, 1);
    EXPECT_EQ(driver.seen_settings, kSecondaryStepSettings);
    ASSERT_EQ(driver.committed.size(), 1u);
    EXPECT_EQ(driver.committed[0].index, index);
    EXPECT_EQ(driver.committed[0].operation, *operation);
    EXPECT_EQ(driver.committed[0].outcome, c.outcome);
    // The permit is gone before the driver hears of the commit.
    EXPECT_EQ(driver.committed[0].live_permits, 0);
  }
}

TEST(ExecuteClaimedStep, AReadyReaderLifecycleResultSkipsTheDriversStep) {
  TestHost host;
  const auto planted = claimed_build();
  plant(host, planted_rows(planted));
  FakeDriver driver;
  driver.form = FakeDriver::Form::ReaderLifecycle;
  const op::IndexOperationBlocker blocker{
      op::IndexOperationBlocker::ReaderCoordinationUnavailable{}};
  driver.ready = R{R::Block{blocker}};
  ASSERT_EQ(run(host, claim_of(planted), driver), ClaimedStepOutcome::Blocked);
  EXPECT_EQ(driver.steps, 0);
  EXPECT_EQ(all_rows(host.db()),
            sorted(link_rows(kUnscoped, planted.index, value_of(planted.operation.block(blocker)),
                             std::nullopt)));
}

// A failing step is warned about and requeued; each new claim backs off
// twice as long, up to 30 s.
TEST(ExecuteClaimedStep, DriverErrorsRequeueWithExponentialBackOff) {
  TestHost host;
  const auto queued = fresh(kUnscoped, op::IndexOperationKind::Build);
  plant(host, link_rows(kUnscoped, building(), queued, pointer_of(kUnscoped, queued)));
  FakeDriver driver;
  driver.script = [](const voreldb::DbTransaction& transaction,
                     const IndexOperationRecord&) -> std::expected<R, QuarnDbError> {
    QUARN_TRY(transaction.put(fake_step_row().view(), base::as_bytes("step")));
    return std::unexpected(QuarnDbError::query("scripted failure"));
  };
  auto current = queued;
  for (const std::uint64_t delay : {1000, 2000, 4000, 8000, 16000, 30000, 30000}) {
    SCOPED_TRACE(delay);
    const auto claim = claimed(current, 0x21, current.attempt() + 1);
    plant(host, link_rows(kUnscoped, building(), claim, pointer_of(kUnscoped, claim)));
    base::LogCapture logs;
    ASSERT_EQ(run(host, claim_of({building(), claim}), driver), ClaimedStepOutcome::Released);
    EXPECT_TRUE(logs.contains(base::LogLevel::warn, "db::index_v2::outbox",
                              "index operation driver returned a transient failure [operation_id=" +
                                  op_id().value().to_string() +
                                  ", error=Query error: scripted failure]"));
    current = value_of(claim.transient_failure(kNow + delay));
    // Nothing of the step: only the queued revision and its pointer.
    EXPECT_EQ(all_rows(host.db()),
              sorted(link_rows(kUnscoped, building(), current, pointer_of(kUnscoped, current))));
  }
  EXPECT_TRUE(driver.committed.empty());
  EXPECT_EQ(*driver.live_permits, 0);
}

TEST(TransientRetryDelay, DoublesFromOneSecondAndSaturatesAtThirtySeconds) {
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> cases = {
      {0, 1000},  {1, 1000},  {2, 2000},   {3, 4000},          {4, 8000},
      {5, 16000}, {6, 30000}, {64, 30000}, {UINT32_MAX, 30000}};
  for (const auto& [attempt, delay] : cases)
    EXPECT_EQ(transient_retry_delay(attempt), delay) << attempt;
}

TEST(ReleaseTransientClaim, SaturatesTheRetryTimeAndWritesNothingWhenTheClaimIsGone) {
  const auto planted = claimed_build();
  {
    TestHost host;
    plant(host, planted_rows(planted));
    ASSERT_EQ(release_transient_claim(host.db(), claim_of(planted), UINT64_MAX - 10),
              ClaimedStepOutcome::Released);
    const auto requeued = value_of(planted.operation.transient_failure(UINT64_MAX));
    EXPECT_EQ(all_rows(host.db()), sorted(link_rows(kUnscoped, planted.index, requeued,
                                                    pointer_of(kUnscoped, requeued))));
  }
  const auto moved_on = value_of(planted.operation.progressed(scan_progress(kUnscoped, 5)));
  const std::vector<std::pair<std::string, Rows>> gone = {
      {"nothing stored", {}},
      {"another revision",
       link_rows(kUnscoped, planted.index, moved_on, pointer_of(kUnscoped, moved_on))},
  };
  for (const auto& [name, rows] : gone) {
    SCOPED_TRACE(name);
    TestHost host;
    plant(host, rows);
    const auto before = all_rows(host.db());
    EXPECT_EQ(release_transient_claim(host.db(), claim_of(planted), kNow),
              ClaimedStepOutcome::Released);
    EXPECT_EQ(all_rows(host.db()), before);
  }
}

TEST(ExecuteClaimedStep, FamilyAndClaimChecksFailWithoutCommittingAndDiscardTheStep) {
  const auto planted = claimed_build();
  const auto other_epoch = claimed(fresh(kUnscoped, op::IndexOperationKind::Build), 0x22);
  const auto moved_on =
      claimed(value_of(planted.operation.progressed(scan_progress(kUnscoped, 5))));
  struct Case {
    std::string name;
    Rows stored;
    op::IndexOperationFamily served;
    op::IndexOperationFamily prepared;
    std::string error;
    int prepares;
  };
  using F = op::IndexOperationFamily;
  const std::vector<Case> cases = {
      {"driver of another family", planted_rows(planted), F::Vector, F::Vector,
       kCorrupt + "family capability selected a driver for a different operation family", 0},
      {"prepared work of another family", planted_rows(planted), F::Secondary, F::Vector,
       kCorrupt + "family driver prepared work for a different operation family", 1},
      {"claimed under another epoch",
       link_rows(kUnscoped, planted.index, other_epoch, pointer_of(kUnscoped, other_epoch)),
       F::Secondary, F::Secondary,
       kCorrupt + "claimed operation revision changed before family dispatch", 1},
      {"claimed again at a later revision",
       link_rows(kUnscoped, planted.index, moved_on, pointer_of(kUnscoped, moved_on)), F::Secondary,
       F::Secondary, kCorrupt + "claimed operation revision changed before family dispatch", 1},
      {"operation gone",
       {},
       F::Secondary,
       F::Secondary,
       kCorrupt + "claimed operation disappeared before dispatch",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    plant(host, c.stored);
    const auto before = all_rows(host.db());
    FakeDriver driver(c.served);
    driver.prepared_family = c.prepared;
    driver.script = answer({R::Progress{scan_progress(kUnscoped, 9)}});
    EXPECT_EQ(error_of(run(host, claim_of(planted), driver)).to_string(), c.error);
    EXPECT_EQ(driver.prepares, c.prepares);
    EXPECT_EQ(driver.steps, 0);
    EXPECT_EQ(*driver.live_permits, 0);
    EXPECT_EQ(all_rows(host.db()), before);
  }
}

TEST(ExecuteClaimedStep, PrepareErrorsAndFailedCheckpointsCommitNothing) {
  const auto planted = claimed_build();
  struct Case {
    std::string name;
    std::optional<QuarnDbError> prepare_error;
    R result;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"prepare fails", QuarnDbError::query("not now"), {R::Transient{}}, "Query error: not now"},
      // A secondary build cannot complete as dropped: the record refuses.
      {"completion the record refuses",
       std::nullopt,
       {R::Complete{op::IndexOperationOutcome::Dropped}},
       "Invalid V2 index model: illegal index state transition from building using complete_drop"},
      // Progress of a cursor outside the scope breaks the link.
      {"progress outside the scope",
       std::nullopt,
       {R::Progress{scan_progress(kTenant, 3)}},
       kCorrupt +
           "operation contains a cursor or artifact key outside its exact typed V2 ownership"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    plant(host, planted_rows(planted));
    const auto before = all_rows(host.db());
    FakeDriver driver;
    driver.prepare_error = c.prepare_error;
    driver.script = answer(c.result);
    EXPECT_EQ(error_of(run(host, claim_of(planted), driver)).to_string(), c.error);
    EXPECT_EQ(all_rows(host.db()), before);
    EXPECT_EQ(*driver.live_permits, 0);
    EXPECT_TRUE(driver.committed.empty());
  }
}

// A text upload: its anchor rows are made up keys; the coordinator is a fake.
PreparedTextBuildUpload text_upload(const Planted& planted,
                                    std::shared_ptr<FakeCoordinator> coordinator, const R& result) {
  const auto after =
      value_of(planted.operation.progressed(std::get<R::Progress>(result.result).progress));
  const auto key = [](std::uint64_t n) {
    return encoding::v1::Key::data(kUnscoped, encoding::v1::NodePropertyKey{n}).to_bytes();
  };
  return PreparedTextBuildUpload{
      std::make_shared<const base::Bytes>(base::Bytes::from_string("blob")),
      std::move(coordinator),
      model::BlobPublicationPermitId(epoch(0x61)),
      model::TextUploadIntentId(epoch(0x62)),
      planted.operation,
      after,
      {UploadAnchorRow{key(901), base::Bytes::from_string("intent")},
       UploadAnchorRow{key(902), base::Bytes::from_string("pointer")},
       UploadAnchorRow{key(903), base::Bytes::from_string("reference")}}};
}

// Stages the upload's anchor rows, then answers `result`.
StepScript upload_answer(const PreparedTextBuildUpload& upload, R result) {
  return [rows = upload.anchor_rows, result](
             const voreldb::DbTransaction& transaction,
             const IndexOperationRecord&) -> std::expected<R, QuarnDbError> {
    for (const auto& row : rows) QUARN_TRY(transaction.put(row.key.view(), row.value.view()));
    return result;
  };
}

TEST(ExecuteClaimedStep, TextUploadsPublishAfterCommitAndReleaseWhenDiscarded) {
  const auto planted = claimed_text_build();
  const R progress{R::Progress{text_progress(77)}};
  struct Case {
    std::string name;
    R result;
    std::optional<blob_publication::BlobPublicationError> publish_error;
    std::optional<blob_publication::BlobPublicationError> release_error;
    std::string error;  // empty: success
    bool published;
    bool released;
  };
  const std::vector<Case> cases = {
      {"committed upload publishes", progress, std::nullopt, std::nullopt, "", true, false},
      {"failed publication only warns", progress,
       blob_publication::BlobPublicationError::ambiguous_outcome("store unavailable"), std::nullopt,
       "", true, false},
      {"transient releases as abandoned",
       {R::Transient{}},
       std::nullopt,
       std::nullopt,
       "",
       false,
       true},
      {"failed release is the step's error",
       {R::Transient{}},
       std::nullopt,
       blob_publication::BlobPublicationError(
           blob_publication::BlobPublicationError::Kind::PermitUnknown),
       "Storage invariant violated: text partition publication coordination failed: blob "
       "publication permit is unknown",
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    plant(host, planted_rows(planted));
    auto coordinator = std::make_shared<FakeCoordinator>();
    coordinator->publish_error = c.publish_error;
    coordinator->release_error = c.release_error;
    FakeDriver driver(op::IndexOperationFamily::Text);
    driver.form = FakeDriver::Form::Text;
    driver.upload = text_upload(planted, coordinator, progress);
    driver.script = upload_answer(*driver.upload, c.result);
    base::LogCapture logs;
    const auto outcome = run(host, claim_of(planted), driver);
    index_v2::testing::expect_outcome(outcome, c.error);
    EXPECT_EQ(coordinator->published.size(), c.published ? 1u : 0u);
    if (c.published) {
      EXPECT_EQ(coordinator->published[0].first, driver.upload->permit_id);
      EXPECT_EQ(coordinator->published[0].second, base::Bytes::from_string("blob"));
      EXPECT_EQ(logs.contains(base::LogLevel::warn, "db::index_v2::outbox",
                              "durable text partition upload publication remains queued for "
                              "reconciliation [intent_id=" +
                                  driver.upload->intent_id.value().to_string() +
                                  ", error=blob publication outcome is ambiguous: store unavailable]"),
                c.publish_error.has_value());
      EXPECT_EQ(outcome, ClaimedStepOutcome::Progressed);
    }
    ASSERT_EQ(coordinator->released.size(), c.released ? 1u : 0u);
    if (c.released) {
      EXPECT_EQ(coordinator->released[0].first, driver.upload->permit_id);
      EXPECT_EQ(coordinator->released[0].second,
                blob_publication::BlobReleaseAuthority::Kind::Abandoned);
    }
    EXPECT_EQ(*driver.live_permits, 0);
  }
}

TEST(ResolveCommitError, UploadFormsDecideFromTheAnchorRowsAndTheOperation) {
  const auto planted = claimed_text_build();
  const R progress{R::Progress{text_progress(77)}};
  auto coordinator = std::make_shared<FakeCoordinator>();
  const auto upload = text_upload(planted, coordinator, progress);
  Rows anchors;
  for (const auto& row : upload.anchor_rows) anchors.emplace_back(row.key, row.value);
  const auto with = [](Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto before_rows = planted_rows(planted);
  const auto after_rows = link_rows(kUnscoped, planted.index, upload.operation_after,
                                    pointer_of(kUnscoped, upload.operation_after));
  const Rows foreign_reference = {{anchors[2].first, base::Bytes::from_string("another")}};
  struct Case {
    std::string name;
    Rows stored;
    std::optional<CommitResolution> resolution;
    std::string error;
  };
  const std::string partial =
      kCorrupt + "text upload intent, pointer, and live reference are partial or disagree";
  const std::string disagree =
      kCorrupt + "text partition operation/child commit outcome is partial or disagrees";
  const std::vector<Case> cases = {
      {"committed", with(after_rows, anchors), CommitResolution::TookEffect, ""},
      {"not committed", before_rows, CommitResolution::NoEffect, ""},
      {"reference of another upload", with(before_rows, foreign_reference),
       CommitResolution::NoEffect, ""},
      {"partial anchors", with(after_rows, {anchors[0], anchors[2]}), std::nullopt, partial},
      {"anchors without the operation's revision", with(before_rows, anchors), std::nullopt,
       disagree},
      {"operation moved on without anchors", after_rows, std::nullopt, disagree},
      {"operation gone", {}, std::nullopt, disagree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    plant(host, c.stored);
    const auto step = PreparedIndexOperationStep::text(
        std::make_unique<FakeTextStep>(answer({R::Transient{}}), upload, std::make_shared<int>(0)));
    const auto resolved = step.resolve_commit_error(host.db(), kUnscoped);
    index_v2::testing::expect_outcome(resolved, c.error);
    if (resolved) {
      EXPECT_EQ(*resolved, c.resolution);
    }
  }
  // Forms without an upload read nothing.
  TestHost host;
  const auto repository =
      PreparedIndexOperationStep::repository(op::IndexOperationFamily::Secondary, nullptr);
  EXPECT_EQ(repository.resolve_commit_error(host.db(), kUnscoped), CommitResolution::Unknown);
  const auto text = PreparedIndexOperationStep::text(std::make_unique<FakeTextStep>(
      answer({R::Transient{}}), std::nullopt, std::make_shared<int>(0)));
  EXPECT_EQ(text.resolve_commit_error(host.db(), kUnscoped), CommitResolution::Unknown);
}

// A commit that loses against a concurrent one fails with the storage
// error and publishes nothing.
TEST(ExecuteClaimedStep, AConflictingCommitFailsTheStepAsUnknown) {
  const auto planted = claimed_text_build();
  const R progress{R::Progress{text_progress(77)}};
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "text upload" : "text step without upload");
    TestHost host;
    plant(host, planted_rows(planted));
    auto coordinator = std::make_shared<FakeCoordinator>();
    FakeDriver driver(op::IndexOperationFamily::Text);
    driver.form = FakeDriver::Form::Text;
    const auto prepared_upload = text_upload(planted, coordinator, progress);
    if (upload) driver.upload = prepared_upload;
    driver.script = upload_answer(prepared_upload, progress);
    ScopedOutboxFailpoints failpoints;
    failpoints.registry().pause("commit_before", 1);
    std::optional<std::expected<ClaimedStepOutcome, QuarnDbError>> outcome;
    std::thread worker([&] { outcome = run(host, claim_of(planted), driver); });
    failpoints.registry().wait_for_paused("commit_before", 1);
    // Someone else rewrites the operation row first.
    const auto concurrent = link_rows(kUnscoped, planted.index, planted.operation, std::nullopt);
    host.write({concurrent[1]});
    failpoints.registry().disable("commit_before");
    worker.join();
    EXPECT_TRUE(error_of(*outcome).to_string().starts_with("Storage error: "))
        << error_of(*outcome).to_string();
    // An upload whose anchors are absent beside the prepared operation took
    // no effect and gives its reservation up; without an upload the outcome
    // is unknown and the step is only dropped.
    EXPECT_EQ(coordinator->released.size(), upload ? 1u : 0u);
    EXPECT_TRUE(coordinator->published.empty());
    EXPECT_TRUE(driver.committed.empty());
    EXPECT_EQ(all_rows(host.db()), sorted(planted_rows(planted)));
    EXPECT_EQ(*driver.live_permits, 0);
  }
}

TEST(ExecuteClaimedStep, AFailpointInErrorModeLeavesTheStoreAsItWasUntilTheCommit) {
  const auto planted = claimed_build();
  using P = IndexOutboxFailpoint;
  const R progress{R::Progress{scan_progress(kUnscoped, 42)}};
  const R block{R::Block{{op::IndexOperationBlocker::ReaderCoordinationUnavailable{}}}};
  const R activate{R::Complete{op::IndexOperationOutcome::Activated}};
  struct Case {
    P point;
    R result;
  };
  const std::vector<Case> cases = {
      {P::BatchReadBefore, progress},
      {P::BatchReadAfter, progress},
      {P::PhysicalStagingBefore, progress},
      {P::PhysicalStagingAfter, progress},
      {P::CheckpointStagingBefore, progress},
      {P::CheckpointStagingAfter, progress},
      {P::CommitBefore, progress},
      {P::CommitAfter, progress},
      {P::ActivationBefore, activate},
      {P::ActivationAfter, activate},
      {P::QueueRemovalBefore, block},
      {P::QueueRemovalAfter, block},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name(c.point)));
    TestHost host;
    plant(host, planted_rows(planted));
    const auto before = all_rows(host.db());
    ScopedOutboxFailpoints failpoints;
    failpoints.registry().return_error(name(c.point), "");
    FakeDriver driver;
    driver.script = answer(c.result);
    EXPECT_EQ(error_of(run(host, claim_of(planted), driver)).to_string(),
              "Storage invariant violated: injected index outbox failpoint " +
                  std::string(name(c.point)));
    EXPECT_EQ(failpoints.registry().hit_count(name(c.point)), 1u);
    EXPECT_EQ(*driver.live_permits, 0);
    if (c.point == P::CommitAfter) {
      // The step committed and its after-commit work ran before the point.
      EXPECT_EQ(driver.committed.size(), 1u);
      EXPECT_EQ(all_rows(host.db()),
                committed_rows(planted.index,
                               value_of(planted.operation.progressed(scan_progress(kUnscoped, 42))),
                               true));
    } else {
      EXPECT_TRUE(driver.committed.empty());
      EXPECT_EQ(all_rows(host.db()), before);
    }
  }
}

// Every point paused once; the test releases them in the expected order,
// so a step that reached another point first would wait there.
TEST(ExecuteClaimedStep, FailpointsAreMetInTheirOrderForEachResult) {
  using P = IndexOutboxFailpoint;
  const std::vector<P> all = {P::BatchReadBefore,
                              P::BatchReadAfter,
                              P::PhysicalStagingBefore,
                              P::PhysicalStagingAfter,
                              P::CheckpointStagingBefore,
                              P::CheckpointStagingAfter,
                              P::CommitBefore,
                              P::CommitAfter,
                              P::ActivationBefore,
                              P::ActivationAfter,
                              P::QueueRemovalBefore,
                              P::QueueRemovalAfter};
  const std::vector<P> head = {P::BatchReadBefore, P::BatchReadAfter, P::PhysicalStagingBefore,
                               P::PhysicalStagingAfter, P::CheckpointStagingBefore};
  const auto then = [&](std::vector<P> tail) {
    auto order = head;
    order.insert(order.end(), tail.begin(), tail.end());
    return order;
  };
  const std::vector<P> tail = {P::CheckpointStagingAfter, P::CommitBefore, P::CommitAfter};
  struct Case {
    std::string name;
    Planted planted;
    R result;
    std::vector<P> order;
  };
  const std::vector<Case> cases = {
      {"progress", claimed_build(), {R::Progress{scan_progress(kUnscoped, 42)}}, then(tail)},
      {"block",
       claimed_build(),
       {R::Block{{op::IndexOperationBlocker::ReaderCoordinationUnavailable{}}}},
       then({P::QueueRemovalBefore, P::QueueRemovalAfter, P::CheckpointStagingAfter,
             P::CommitBefore, P::CommitAfter})},
      {"activate",
       claimed_build(),
       {R::Complete{op::IndexOperationOutcome::Activated}},
       then({P::ActivationBefore, P::ActivationAfter, P::QueueRemovalBefore, P::QueueRemovalAfter,
             P::CheckpointStagingAfter, P::CommitBefore, P::CommitAfter})},
      {"complete a drop",
       claimed_drop(),
       {R::Complete{op::IndexOperationOutcome::Dropped}},
       then({P::QueueRemovalBefore, P::QueueRemovalAfter, P::CheckpointStagingAfter,
             P::CommitBefore, P::CommitAfter})},
      {"transient, then the release",
       claimed_build(),
       {R::Transient{}},
       {P::BatchReadBefore, P::BatchReadAfter, P::PhysicalStagingBefore, P::PhysicalStagingAfter,
        P::CheckpointStagingBefore, P::CheckpointStagingAfter, P::CommitBefore, P::CommitAfter}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    plant(host, planted_rows(c.planted));
    ScopedOutboxFailpoints failpoints;
    for (const P point : all) failpoints.registry().pause(name(point), 1);
    FakeDriver driver;
    driver.script = answer(c.result);
    std::optional<std::expected<ClaimedStepOutcome, QuarnDbError>> outcome;
    std::thread worker([&] { outcome = run(host, claim_of(c.planted), driver); });
    for (const P point : c.order) {
      failpoints.registry().wait_for_paused(name(point), 1);
      failpoints.registry().disable(name(point));
    }
    worker.join();
    ASSERT_TRUE(outcome->has_value()) << outcome->error().to_string();
    for (const P point : all) {
      const bool expected = std::find(c.order.begin(), c.order.end(), point) != c.order.end();
      EXPECT_EQ(failpoints.registry().hit_count(name(point)), expected ? 1u : 0u) << name(point);
      failpoints.registry().disable(name(point));
    }
  }
}

// An exclusive step waits for the two open writes of its own scope only, and
// a write that begins after it waits until the step has committed.
TEST(ExecuteClaimedStep, AnExclusiveStepWaitsForItsScopesWritesAndHoldsBackLaterOnes) {
  auto clock = std::make_shared<base::ManualClock>();
  worker::IndexScopeGates gates(clock);
  TestHost host;
  const auto queued = fresh(kTenant, op::IndexOperationKind::Build);
  const auto claim = claimed(queued);
  plant(host, link_rows(kTenant, building(), claim, pointer_of(kTenant, claim)));
  std::optional<worker::IndexScopeMutationPermit> write_a(*gates.mutation_permit(kTenant));
  std::optional<worker::IndexScopeMutationPermit> write_b(*gates.mutation_permit(kTenant));
  const auto other_tenant = gates.mutation_permit(kOtherTenant);
  ASSERT_TRUE(other_tenant);

  FakeDriver driver;
  driver.gates = &gates;
  const auto next = scan_progress(kTenant, 42);
  driver.script = [&](const voreldb::DbTransaction&,
                      const IndexOperationRecord&) -> std::expected<R, QuarnDbError> {
    return R{R::Progress{next}};
  };
  std::optional<std::expected<ClaimedStepOutcome, QuarnDbError>> outcome;
  std::jthread step([&] {
    outcome =
        execute_claimed_step(host.db(), {kTenant, claim}, driver, kSecondaryStepSettings, kNow, {});
  });
  clock->wait_for_waiters(1);

  std::optional<std::optional<IndexOperationRecord>> seen_by_late_write;
  std::jthread late_write([&] {
    auto permit = gates.mutation_permit(kTenant);
    ASSERT_TRUE(permit);
    seen_by_late_write = value_of(read_operation(host.db(), kTenant, op_id()));
  });
  clock->wait_for_waiters(2);

  // Another tenant neither waits for the step nor delays it.
  EXPECT_TRUE(gates.mutation_permit(kOtherTenant));
  write_a.reset();
  EXPECT_FALSE(outcome.has_value());
  write_b.reset();
  step.join();
  ASSERT_TRUE(outcome->has_value()) << outcome->error().to_string();
  late_write.join();
  ASSERT_TRUE(seen_by_late_write.has_value());
  EXPECT_EQ(*seen_by_late_write, value_of(claim.progressed(next)));
}

TEST(ExecuteClaimedStep, AStoppedExclusiveWaitFailsBeforeAnythingIsStaged) {
  auto clock = std::make_shared<base::ManualClock>();
  worker::IndexScopeGates gates(clock);
  TestHost host;
  const auto planted = claimed_build();
  plant(host, planted_rows(planted));
  const auto before = all_rows(host.db());
  auto write = gates.mutation_permit(kUnscoped);
  ASSERT_TRUE(write);
  FakeDriver driver;
  driver.gates = &gates;
  std::stop_source stop;
  std::optional<std::expected<ClaimedStepOutcome, QuarnDbError>> outcome;
  std::jthread step([&] {
    outcome = execute_claimed_step(host.db(), claim_of(planted), driver, kSecondaryStepSettings,
                                   kNow, stop.get_token());
  });
  clock->wait_for_waiters(1);
  stop.request_stop();
  step.join();
  EXPECT_EQ(error_of(*outcome).to_string(), "Database is closed");
  EXPECT_EQ(driver.steps, 0);
  EXPECT_EQ(all_rows(host.db()), before);
}

// Run in a forked child with the environment selecting commit_before and
// the abort action: the child dies before its commit, and the store it
// leaves still holds the claimed operation and nothing of the step.
TEST(ExecuteClaimedStepDeathTest, AnAbortBeforeTheCommitLeavesTheOperationClaimed) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto root =
      std::filesystem::temp_directory_path() /
      ("quarn-outbox-abort-" + model::BlobPublicationPermitId::new_v4().value().to_string());
  // A store that does not open ends the process with code 2, never with
  // the abort the test waits for.
  const auto open = [&] {
    auto store = objstore::LocalFileSystemStore::open(root);
    if (!store) std::_Exit(2);
    auto db = voreldb::DbBuilder::create("db", *store).build();
    if (!db) std::_Exit(2);
    return std::move(*db);
  };
  const auto planted = claimed_build();
  {
    auto db = open();
    voreldb::WriteBatch batch;
    for (const auto& [key, value] : planted_rows(planted))
      ASSERT_TRUE(batch.put_with_options(key.view(), value.view()));
    ASSERT_TRUE(
        db.write_with_options(std::move(batch), voreldb::WriteOptions{0, true}).has_value());
    ASSERT_TRUE(db.close().has_value());
  }
  EXPECT_EXIT(
      {
        setenv(std::string(kFailpointVariable).c_str(), "commit_before", 1);
        setenv(std::string(kFailActionVariable).c_str(), "abort", 1);
        auto db = open();
        FakeDriver driver;
        driver.script = answer({R::Progress{scan_progress(kUnscoped, 42)}});
        (void)execute_claimed_step(db, claim_of(planted), driver, kSecondaryStepSettings, kNow, {});
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  {
    auto db = open();
    EXPECT_EQ(all_rows(db), sorted(planted_rows(planted)));
    EXPECT_EQ(value_of(read_operation(db, kUnscoped, op_id())), planted.operation);
    ASSERT_TRUE(db.close().has_value());
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quarn::db::index_v2::outbox
