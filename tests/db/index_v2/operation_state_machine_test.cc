// Random sequences of the eight transitions from fresh queued builds and
// drops: every success raises the operation revision by exactly one and
// gives a record that try_new accepts as it stands, every refusal of a state
// names that state, and every reached record has a status, stage and code as
// the public mapping gives them.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "db/index_v2/operation/record.h"
#include "db/index_v2/public/answers.h"
#include "index_v2/operation_fixtures.h"

namespace quarn::db::index_v2::operation {
namespace {

using testing::build_start;
using testing::intent;
using testing::uuid;
using Blocker = IndexOperationBlocker;
using State = IndexOperationExecutionState;
using F = IndexOperationFamily;
using K = IndexOperationKind;
namespace pub = public_api;

std::vector<IndexOperationProgress> progress_pool() {
  std::vector<IndexOperationProgress> pool;
  for (const F family : {F::Secondary, F::Vector, F::Text}) {
    pool.push_back(build_start(family));
    pool.push_back(*build_start(family).aborting_form());
    pool.push_back(IndexOperationProgress::drop_start(family));
  }
  pool.push_back(SecondaryBuildProgress{
      SecondaryBuildStage(Phase<SecondaryBuildPhase::Activate, ProgressCounters>{{5, 6, 7, 8}})});
  pool.push_back(TextDropProgress{TextCleanupProgress(Phase<CleanupPhase::Finalize, ProgressCounters>{{1, 1, 1, 1}})});
  pool.push_back(VectorBuildProgress{VectorBuildStage(
      Phase<VectorBuildPhase::ValidateDescriptor, PrefixScanProgress>{{testing::cursor("v"), {2, 2, 2, 2}}})});
  return pool;
}

std::vector<Blocker> blocker_pool() {
  const work::TextPartition partition = work::TextPartition::unpartitioned();
  return {
      {Blocker::InvalidSourceData{model::IndexElementKind::Node, 1}},
      {Blocker::UniquenessViolation{1, 2}},
      {Blocker::OversizedEntity{model::IndexElementKind::Edge, 3, 11, 10}},
      {Blocker::OversizedEntity{model::IndexElementKind::Edge, 3, 10, 10}},  // refused
      {Blocker::ManifestLimit{partition, 70000, 65535}},
      {Blocker::ManifestLimit{partition, 1, 65535}},  // refused
      {Blocker::ReaderCoordinationUnavailable{}},
      {Blocker::ObjectStoreConfigurationUnavailable{}},
      {Blocker::ReaderCoordinationFailure{}},
      {Blocker::BlobPublicationCoordinationUnavailable{}},
      {Blocker::BlobMismatch{intent(8)}},
  };
}

// The public code of each blocker kind, by kind index.
constexpr std::array<pub::IndexOperationBlockerCode, 9> kCodes = {
    pub::IndexOperationBlockerCode::InvalidSourceData,
    pub::IndexOperationBlockerCode::UniquenessViolation,
    pub::IndexOperationBlockerCode::OversizedEntity,
    pub::IndexOperationBlockerCode::ManifestLimit,
    pub::IndexOperationBlockerCode::ReaderCoordinationUnavailable,
    pub::IndexOperationBlockerCode::ObjectStoreConfigurationUnavailable,
    pub::IndexOperationBlockerCode::InvariantViolation,
    pub::IndexOperationBlockerCode::BlobPublicationCoordinationUnavailable,
    pub::IndexOperationBlockerCode::InvariantViolation,
};

// The states each transition may start from, by state index (queued,
// claimed, blocked, completed).
constexpr std::array<std::array<bool, 4>, 8> kAllowedFrom = {{
    {true, true, false, false},    // claim
    {false, true, false, false},   // progress
    {false, true, false, false},   // transient_failure
    {false, true, false, false},   // block
    {true, true, false, false},    // block_for_blob_mismatch
    {false, true, false, false},   // complete
    {false, false, true, false},   // retry
    {true, true, true, false},     // begin_abort
}};
constexpr std::array<std::string_view, 8> kNames = {
    "claim", "progress", "transient_failure", "block", "block_for_blob_mismatch", "complete", "retry", "begin_abort",
};

void check_status(const IndexOperationRecord& record) {
  const pub::IndexOperationStatus status = pub::IndexOperationStatus::from_record(record);
  const auto& state = record.execution_state().state;
  std::string_view expected_status;
  switch (state.index()) {
    case 0:
      expected_status = "queued";
      break;
    case 1:
      expected_status = "running";
      break;
    case 2:
      expected_status = "blocked";
      break;
    default:
      expected_status = std::get<State::Completed>(state).outcome == IndexOperationOutcome::Aborted ? "aborted"
                                                                                                   : "succeeded";
  }
  EXPECT_EQ(status.status_name(), expected_status);
  const std::string stage(pub::name(status.common().stage));
  EXPECT_EQ(status.common().stage, pub::stage_of(record.progress()));
  EXPECT_EQ(stage.starts_with("aborting_"), record.progress().is_aborting_build()) << stage;
  EXPECT_EQ(status.common().attempt, record.attempt());
  EXPECT_EQ(status.common().progress.entities, record.progress().counters().entities);
  if (const auto* blocked = std::get_if<State::Blocked>(&state)) {
    const auto& form = std::get<pub::IndexOperationStatus::Blocked>(status.form);
    EXPECT_EQ(form.blocker_code, kCodes[blocked->blocker.kind.index()]);
    EXPECT_FALSE(form.message.has_value());
  }
}

TEST(IndexOperationStateMachine, RandomTransitionSequences) {
  const std::vector<IndexOperationProgress> progresses = progress_pool();
  const std::vector<Blocker> blockers = blocker_pool();
  std::mt19937_64 random(20261217);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::array<int, 8> successes{};

  for (int sequence = 0; sequence < 3000; ++sequence) {
    const K kind = pick(2) == 0 ? K::Build : K::Drop;
    const F family = static_cast<F>(1 + pick(3));
    IndexOperationRecord record = testing::fresh_record(kind, family);
    check_status(record);
    for (int step = 0; step < 24; ++step) {
      const std::size_t which = pick(8);
      const std::uint64_t revision = 1 + pick(100);
      const IndexOperationRecord before = record;
      std::expected<IndexOperationRecord, IndexOperationModelError> next = std::unexpected(
          IndexOperationModelError::zero_claim_sequence());
      switch (which) {
        case 0:
          next = record.claim(uuid(static_cast<std::uint8_t>(1 + pick(200))), 1 + pick(1000));
          break;
        case 1:
          next = record.progressed(progresses[pick(progresses.size())]);
          break;
        case 2:
          next = record.transient_failure(random());
          break;
        case 3:
          next = record.block(blockers[pick(blockers.size())]);
          break;
        case 4:
          next = record.block_for_blob_mismatch(intent(static_cast<std::uint8_t>(1 + pick(200))));
          break;
        case 5:
          next = record.complete(static_cast<IndexOperationOutcome>(1 + pick(3)), revision);
          break;
        case 6:
          next = record.retry();
          break;
        default:
          next = record.begin_abort(revision);
          break;
      }
      const std::size_t from = record.execution_state().state.index();
      SCOPED_TRACE(::testing::Message() << "sequence " << sequence << " step " << step << ": "
                                        << record.execution_state().name() << " using " << kNames[which]);
      if (!next) {
        EXPECT_EQ(record, before);
        if (!kAllowedFrom[which][from]) {
          EXPECT_EQ(next.error(), IndexOperationModelError::illegal_execution_transition(
                                      record.execution_state().name(), kNames[which]));
        }
        continue;
      }
      ++successes[which];
      EXPECT_TRUE(kAllowedFrom[which][from]);
      EXPECT_EQ(next->operation_revision(), record.operation_revision() + 1);
      EXPECT_EQ(next->operation_id(), record.operation_id());
      EXPECT_EQ(next->kind(), record.kind());
      EXPECT_EQ(next->family(), record.family());
      EXPECT_GE(next->attempt(), record.attempt());
      const auto rebuilt = IndexOperationRecord::try_new(
          next->operation_id(), next->index_id(), next->identity(), next->generation(), next->revision(),
          next->operation_revision(), next->kind(), next->family(), next->progress(), next->attempt(),
          next->execution_state());
      ASSERT_TRUE(rebuilt.has_value());
      EXPECT_EQ(*rebuilt, *next);
      record = std::move(*next);
      check_status(record);
    }
  }
  // Every transition succeeded somewhere, so none of the checks above is
  // vacuous.
  for (std::size_t i = 0; i < successes.size(); ++i) EXPECT_GT(successes[i], 0) << kNames[i];
}

}  // namespace
}  // namespace quarn::db::index_v2::operation
