// Index operation records: checked construction and the transitions.
#include "db/index_v2/operation/record.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "index_v2/operation_fixtures.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::operation {
namespace {

using quarn::testing_support::error_of;
using testing::build_start;
using testing::fresh_record;
using testing::identity;
using testing::intent;
using testing::uuid;
using E = IndexOperationModelError;
using F = IndexOperationFamily;
using K = IndexOperationKind;
using IF = model::IndexIdentityFamily;
using State = IndexOperationExecutionState;
using Blocker = IndexOperationBlocker;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

State queued() { return {State::Queued{}}; }
State claimed() { return {State::Claimed{uuid(0x33), 1}}; }
State blocked(Blocker blocker = {Blocker::ReaderCoordinationUnavailable{}}) {
  return {State::Blocked{std::move(blocker)}};
}
State completed(IndexOperationOutcome outcome) { return {State::Completed{outcome}}; }

std::expected<IndexOperationRecord, E> make(K kind, F family, IF identity_family,
                                            IndexOperationProgress progress, State state,
                                            std::uint64_t operation_revision = 1,
                                            std::uint32_t attempt = 0) {
  return IndexOperationRecord::try_new(model::IndexOperationId(uuid(0x11)), model::IndexId(7),
                                       identity(identity_family), model::IndexGenerationId(3), 5,
                                       operation_revision, kind, family, std::move(progress),
                                       attempt, std::move(state));
}

IndexOperationProgress aborting(F family) { return *build_start(family).aborting_form(); }
IndexOperationProgress drop(F family) { return IndexOperationProgress::drop_start(family); }

TEST(IndexOperationRecord, TryNewChecksInOrder) {
  const work::TextPartition tenant = *work::TextPartition::try_tenant_value(base::Bytes::from_string("t"));
  struct Case {
    std::string name;
    K kind;
    F family;
    IF identity_family;
    IndexOperationProgress progress;
    State state;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"secondary equality build", K::Build, F::Secondary, IF::SecondaryEquality,
       build_start(F::Secondary), queued(), ""},
      {"secondary range build", K::Build, F::Secondary, IF::SecondaryRange, build_start(F::Secondary),
       queued(), ""},
      // The progress family is checked before the identity is looked at.
      {"vector progress on a secondary operation", K::Build, F::Secondary, IF::Text,
       build_start(F::Vector), queued(), "operation progress family does not match operation family"},
      {"drop with a build progress", K::Drop, F::Secondary, IF::SecondaryEquality,
       build_start(F::Secondary), queued(), "operation progress does not match operation kind"},
      {"build with a drop progress", K::Build, F::Text, IF::Text, drop(F::Text), queued(),
       "operation progress does not match operation kind"},
      {"secondary with a vector identity", K::Build, F::Secondary, IF::Vector,
       build_start(F::Secondary), queued(), "operation identity does not match operation family"},
      {"text with a secondary identity", K::Drop, F::Text, IF::SecondaryRange, drop(F::Text),
       queued(), "operation identity does not match operation family"},
      {"dropped build", K::Build, F::Vector, IF::Vector, build_start(F::Vector),
       completed(IndexOperationOutcome::Dropped),
       "operation completion outcome does not match operation kind"},
      {"activated drop", K::Drop, F::Vector, IF::Vector, drop(F::Vector),
       completed(IndexOperationOutcome::Activated),
       "operation completion outcome does not match operation kind"},
      {"aborted drop", K::Drop, F::Vector, IF::Vector, drop(F::Vector),
       completed(IndexOperationOutcome::Aborted),
       "operation completion outcome does not match operation kind"},
      {"activated aborting build", K::Build, F::Text, IF::Text, aborting(F::Text),
       completed(IndexOperationOutcome::Activated),
       "operation completion outcome does not match build progress mode"},
      {"aborted constructing build", K::Build, F::Text, IF::Text, build_start(F::Text),
       completed(IndexOperationOutcome::Aborted),
       "operation completion outcome does not match build progress mode"},
      {"activated build", K::Build, F::Text, IF::Text, build_start(F::Text),
       completed(IndexOperationOutcome::Activated), ""},
      {"aborted build", K::Build, F::Text, IF::Text, aborting(F::Text),
       completed(IndexOperationOutcome::Aborted), ""},
      {"dropped drop", K::Drop, F::Secondary, IF::SecondaryEquality, drop(F::Secondary),
       completed(IndexOperationOutcome::Dropped), ""},
      {"oversized entity at the limit", K::Build, F::Secondary, IF::SecondaryEquality,
       build_start(F::Secondary),
       blocked({Blocker::OversizedEntity{model::IndexElementKind::Node, 4, 100, 100}}),
       "invalid blocker payload: observed size must exceed limit"},
      {"oversized entity one byte over", K::Build, F::Secondary, IF::SecondaryEquality,
       build_start(F::Secondary),
       blocked({Blocker::OversizedEntity{model::IndexElementKind::Node, 4, 101, 100}}), ""},
      {"manifest limit below the limit", K::Build, F::Text, IF::Text, build_start(F::Text),
       blocked({Blocker::ManifestLimit{tenant, 9, 10}}),
       "invalid blocker payload: observed size must exceed limit"},
      {"manifest limit over", K::Build, F::Text, IF::Text, build_start(F::Text),
       blocked({Blocker::ManifestLimit{tenant, 11, 10}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = make(c.kind, c.family, c.identity_family, c.progress, c.state);
    if (c.message.empty()) {
      EXPECT_TRUE(record.has_value()) << record.error().to_string();
    } else {
      EXPECT_EQ(error_of(record).to_string(), c.message);
    }
  }
}

using Transition = std::function<std::expected<IndexOperationRecord, E>(const IndexOperationRecord&)>;

struct NamedTransition {
  std::string name;
  Transition apply;
};

// Each transition with arguments that fit a text build.
std::vector<NamedTransition> transitions() {
  return {
      {"claim", [](const auto& r) { return r.claim(uuid(0x44), 9); }},
      {"progress", [](const auto& r) { return r.progressed(r.progress()); }},
      {"transient_failure", [](const auto& r) { return r.transient_failure(1000); }},
      {"block", [](const auto& r) { return r.block({Blocker::ObjectStoreConfigurationUnavailable{}}); }},
      {"block_for_blob_mismatch", [](const auto& r) { return r.block_for_blob_mismatch(intent(6)); }},
      {"complete", [](const auto& r) { return r.complete(IndexOperationOutcome::Activated, 6); }},
      {"retry", [](const auto& r) { return r.retry(); }},
      {"begin_abort", [](const auto& r) { return r.begin_abort(6); }},
  };
}

TEST(IndexOperationRecord, TransitionsAllowedByState) {
  // Which transitions each state allows, for a constructing text build.
  const std::vector<std::pair<State, std::vector<std::string>>> allowed = {
      {queued(), {"claim", "block_for_blob_mismatch", "begin_abort"}},
      {claimed(), {"claim", "progress", "transient_failure", "block", "block_for_blob_mismatch",
                   "complete", "begin_abort"}},
      {blocked(), {"retry", "begin_abort"}},
      {completed(IndexOperationOutcome::Activated), {}},
  };
  for (const auto& [state, names] : allowed) {
    const IndexOperationRecord record = *make(K::Build, F::Text, IF::Text, build_start(F::Text), state, 4);
    for (const NamedTransition& t : transitions()) {
      SCOPED_TRACE(std::string(state.name()) + " using " + t.name);
      const auto next = t.apply(record);
      if (std::ranges::find(names, t.name) != names.end()) {
        ASSERT_TRUE(next.has_value()) << next.error().to_string();
        EXPECT_EQ(next->operation_revision(), 5u);
        EXPECT_EQ(next->operation_id(), record.operation_id());
        EXPECT_EQ(next->generation(), record.generation());
      } else {
        const E& error = error_of(next);
        EXPECT_EQ(error.kind(), E::Kind::IllegalExecutionTransition);
        EXPECT_EQ(error.to_string(),
                  "illegal operation transition from " + std::string(state.name()) + " using " + t.name);
      }
    }
  }
}

TEST(IndexOperationRecord, TransitionResults) {
  const IndexOperationRecord record = fresh_record(K::Build, F::Secondary);

  const IndexOperationRecord first = *record.claim(uuid(0x44), 9);
  EXPECT_EQ(first.attempt(), 1u);
  EXPECT_EQ(first.execution_state(), (State{State::Claimed{uuid(0x44), 9}}));
  // Claiming a claimed record again takes the new claim and counts again.
  const IndexOperationRecord second = *first.claim(uuid(0x55), 10);
  EXPECT_EQ(second.attempt(), 2u);
  EXPECT_EQ(second.execution_state(), (State{State::Claimed{uuid(0x55), 10}}));
  EXPECT_EQ(error_of(first.claim(uuid(0x44), 0)).kind(), E::Kind::ZeroClaimSequence);

  const IndexOperationRecord failed = *second.transient_failure(1234);
  EXPECT_EQ(failed.execution_state(), (State{State::Queued{1234}}));
  EXPECT_EQ(failed.progress(), record.progress());

  const IndexOperationRecord stepped = *second.progressed(IndexOperationProgress(SecondaryBuildProgress{
      SecondaryBuildStage(Phase<SecondaryBuildPhase::Activate, ProgressCounters>{{1, 2, 3, 4}})}));
  EXPECT_EQ(stepped.execution_state(), queued());
  EXPECT_EQ(stepped.progress().counters(), (ProgressCounters{1, 2, 3, 4}));
  EXPECT_EQ(stepped.revision(), 1u);

  const IndexOperationRecord done = *(*stepped.claim(uuid(0x44), 11)).complete(IndexOperationOutcome::Activated, 8);
  EXPECT_EQ(done.revision(), 8u);
  EXPECT_EQ(done.execution_state(), completed(IndexOperationOutcome::Activated));
  EXPECT_EQ(done.operation_revision(), record.operation_revision() + 5);

  // A progress of another family is refused by the revalidation.
  EXPECT_EQ(error_of(second.progressed(build_start(F::Vector))).kind(), E::Kind::ProgressFamilyMismatch);
  // A complete that does not fit the progress is refused too.
  EXPECT_EQ(error_of(second.complete(IndexOperationOutcome::Aborted, 8)).kind(),
            E::Kind::CompletionProgressMismatch);
}

TEST(IndexOperationRecord, ClaimKeepsTheLargestAttempt) {
  const auto record = make(K::Build, F::Vector, IF::Vector, build_start(F::Vector), queued(), 1,
                           IndexOperationRecord::kMaxAttempt);
  const auto claimed_record = record->claim(uuid(0x44), 1);
  ASSERT_TRUE(claimed_record.has_value());
  EXPECT_EQ(claimed_record->attempt(), 4294967295u);
}

TEST(IndexOperationRecord, OperationRevisionExhausted) {
  const auto record = make(K::Build, F::Vector, IF::Vector, build_start(F::Vector), queued(), kMax);
  const E error = error_of(record->claim(uuid(0x44), 1));
  EXPECT_EQ(error.to_string(), "invalid blocker payload: nested V2 model validation failed");
  // One below the maximum still moves, to the maximum.
  const auto below = make(K::Build, F::Vector, IF::Vector, build_start(F::Vector), queued(), kMax - 1);
  EXPECT_EQ(below->claim(uuid(0x44), 1)->operation_revision(), kMax);
}

TEST(IndexOperationRecord, BeginAbort) {
  struct Case {
    std::string name;
    K kind;
    F family;
    IndexOperationProgress progress;
    State state;
    std::string refused_from;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"blocked constructing build", K::Build, F::Secondary, build_start(F::Secondary), blocked(), ""},
      {"queued vector build", K::Build, F::Vector, build_start(F::Vector), queued(), ""},
      {"claimed text build", K::Build, F::Text, build_start(F::Text), claimed(), ""},
      {"queued drop", K::Drop, F::Secondary, drop(F::Secondary), queued(), "queued"},
      {"blocked drop", K::Drop, F::Text, drop(F::Text), blocked(), "blocked"},
      {"build already aborting", K::Build, F::Vector, aborting(F::Vector), claimed(), "claimed"},
      {"completed build", K::Build, F::Text, build_start(F::Text),
       completed(IndexOperationOutcome::Activated), "completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IndexOperationRecord record =
        *make(c.kind, c.family, testing::identity_family_of(c.family), c.progress, c.state);
    const auto next = record.begin_abort(6);
    if (c.refused_from.empty()) {
      ASSERT_TRUE(next.has_value()) << next.error().to_string();
      EXPECT_EQ(next->execution_state(), queued());
      EXPECT_EQ(next->revision(), 6u);
      EXPECT_EQ(next->progress(), aborting(c.family));
      EXPECT_TRUE(next->progress().is_aborting_build());
    } else {
      EXPECT_EQ(error_of(next).to_string(),
                "illegal operation transition from " + c.refused_from + " using begin_abort");
    }
  }
}

TEST(IndexOperationRecord, BlockForBlobMismatch) {
  struct Case {
    std::string name;
    K kind;
    F family;
    IndexOperationProgress progress;
    State state;
    std::string refused_from;
  };
  const std::vector<Case> cases = {
      {"queued text build", K::Build, F::Text, build_start(F::Text), queued(), ""},
      {"claimed text build", K::Build, F::Text, build_start(F::Text), claimed(), ""},
      {"blocked text build", K::Build, F::Text, build_start(F::Text), blocked(), "blocked"},
      {"claimed secondary build", K::Build, F::Secondary, build_start(F::Secondary), claimed(), "claimed"},
      {"claimed aborting text build", K::Build, F::Text, aborting(F::Text), claimed(), "claimed"},
      {"queued text drop", K::Drop, F::Text, drop(F::Text), queued(), "queued"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IndexOperationRecord record =
        *make(c.kind, c.family, testing::identity_family_of(c.family), c.progress, c.state);
    const auto next = record.block_for_blob_mismatch(intent(6));
    if (c.refused_from.empty()) {
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->execution_state(), blocked({Blocker::BlobMismatch{intent(6)}}));
    } else {
      EXPECT_EQ(error_of(next).to_string(),
                "illegal operation transition from " + c.refused_from + " using block_for_blob_mismatch");
    }
  }
}

}  // namespace
}  // namespace quarn::db::index_v2::operation
