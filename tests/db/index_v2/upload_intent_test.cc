// Text upload intents: spec and intent rules, destinations, reachability
// references and the state machine.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/index_v2/work/upload_intent.h"
#include "index_v2/operation_fixtures.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::work {
namespace {

namespace enc = encoding::v1;
using operation::testing::intent;
using operation::testing::uuid;
using quarn::testing_support::error_of;
using Owner = TextUploadOwner;
using Attachment = TextUploadAttachment;
using Phase = TextUploadPhase;
using State = TextUploadWorkState;
using Blocker = operation::IndexOperationBlocker;
using OK = enc::BlobReferenceOwnerKind;
using E = IndexWorkModelError;

const model::IndexId kIndex(7);
const model::IndexGenerationId kGeneration(3);

BlobRef blob(std::uint64_t size = 100) {
  BlobRef b;
  b.sha256.fill(0xAB);
  b.size_bytes = size;
  return b;
}
SplitRef split_of(const BlobRef& b) { return *SplitRef::try_new(b, b.size_bytes - 10, 10, 0, b.size_bytes); }

const Owner kBuild{Owner::BuildOperation{model::IndexOperationId(uuid(0x11)), 4}};
const Owner kActive{Owner::ActiveRequest{uuid(0xE1), uuid(0xE2), 9}};
Attachment manifest_split() { return {Attachment::ManifestSplit{split_of(blob())}}; }
Attachment artifact_split() { return {Attachment::BuildArtifactSplit{5, split_of(blob())}}; }

base::Bytes key_bytes(enc::IndexV2Key key) { return key.to_bytes(); }
base::Bytes page_key() { return key_bytes(enc::IndexV2Key::TextManifestPage{kIndex, kGeneration, {}, 2}); }
base::Bytes artifact_key() {
  return key_bytes(enc::IndexV2Key::TextBuildArtifact{{kIndex, kGeneration, {}, 5}});
}
base::Bytes intent_key() { return key_bytes(enc::IndexV2Key::TextUploadIntent{kIndex, kGeneration, intent(1)}); }
base::Bytes proof_key() {
  return key_bytes(enc::IndexV2Key::ActiveMutationCommitProof{kIndex, kGeneration, intent(1)});
}

UploadDestinationAuthorization destination(OK kind, bool with_proof) {
  auto d = UploadDestinationAuthorization::try_new(kind, kind == OK::ManifestPage ? page_key() : artifact_key(), 3,
                                                   with_proof ? std::optional(proof_key()) : std::nullopt);
  if (!d) std::abort();
  return std::move(*d);
}

model::IndexIdentity text_identity() { return operation::testing::identity(model::IndexIdentityFamily::Text); }

TextUploadIntentValue fresh(const Owner& owner, const Attachment& attachment) {
  auto spec = TextUploadSpec::try_new(kIndex, text_identity(), kGeneration, TextPartition::unpartitioned(), blob(),
                                      owner, attachment);
  if (!spec) std::abort();
  auto value = TextUploadIntentValue::try_from_spec(intent(1), 1, model::BlobPublicationPermitId(uuid(0x9E)),
                                                    std::move(*spec), Phase{Phase::Prepared{}}, 0,
                                                    State{State::Queued{}});
  if (!value) std::abort();
  return std::move(*value);
}

// An intent with the given phase, attempt, state and revision (must be valid).
TextUploadIntentValue with(const TextUploadIntentValue& base, Phase phase, State state, std::uint64_t revision = 1,
                           std::uint32_t attempt = 0) {
  const TextUploadSpec& s = base.spec();
  auto value = TextUploadIntentValue::try_new(base.intent_id(), revision, s.index_id(), s.identity(), s.generation(),
                                              s.partition(), s.blob(), base.permit_id(), s.owner(), s.attachment(),
                                              std::move(phase), attempt, std::move(state));
  if (!value) std::abort();
  return std::move(*value);
}

const State kClaimed{State::Claimed{uuid(0xC1), 1}};
const State kQueued{State::Queued{}};
const State kQueuedLater{State::Queued{500}};
const State kBlockedOwn{State::Blocked{Blocker{Blocker::BlobMismatch{intent(1)}}}};
Phase reclaimable(std::optional<model::BlobGcRunId> run = std::nullopt) {
  if (run) return Phase{Phase::Reclaimable{{ReclaimAssignment::Assigned{*run}}}};
  return Phase{Phase::Reclaimable{{ReclaimAssignment::Unassigned{}}}};
}

TEST(TextUploadIntent, ConstructorRules) {
  const auto disagree = E::invalid_upload_state();
  auto spec = [](model::IndexIdentityFamily family, BlobRef b, Owner owner, Attachment attachment) {
    return TextUploadSpec::try_new(kIndex, operation::testing::identity(family), kGeneration,
                                   TextPartition::unpartitioned(), b, std::move(owner), std::move(attachment));
  };
  using F = model::IndexIdentityFamily;
  EXPECT_TRUE(spec(F::Text, blob(), kBuild, artifact_split()).has_value());
  EXPECT_TRUE(spec(F::Text, blob(), kActive, manifest_split()).has_value());
  EXPECT_EQ(error_of(spec(F::SecondaryEquality, blob(), kBuild, manifest_split())), disagree);
  EXPECT_EQ(error_of(spec(F::Text, blob(101), kBuild, manifest_split())), disagree);
  EXPECT_EQ(error_of(spec(F::Text, blob(), kActive, artifact_split())), disagree);
  EXPECT_EQ(disagree.to_string(), "upload phase, owner, attachment, and work state disagree");

  const TextUploadIntentValue build = fresh(kBuild, manifest_split());
  const TextUploadIntentValue active = fresh(kActive, manifest_split());
  auto remake = [](const TextUploadIntentValue& base, Phase phase, State state) {
    const TextUploadSpec& s = base.spec();
    return TextUploadIntentValue::try_from_spec(base.intent_id(), 1, base.permit_id(), s, std::move(phase), 0,
                                                std::move(state));
  };
  struct Case {
    std::string name;
    const TextUploadIntentValue* base;
    Phase phase;
    State state;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"blocked on own mismatch", &build, {Phase::Prepared{}}, kBlockedOwn, true},
      {"blocked on another intent", &build, {Phase::Prepared{}},
       State{State::Blocked{Blocker{Blocker::BlobMismatch{intent(2)}}}}, false},
      {"blocked on another blocker", &build, {Phase::Prepared{}},
       State{State::Blocked{Blocker{Blocker::ReaderCoordinationFailure{}}}}, false},
      {"active blocked", &active, {Phase::Prepared{}}, kBlockedOwn, false},
      {"committed to a page", &build, {Phase::ReferenceCommitted{destination(OK::ManifestPage, false)}}, kQueued, true},
      {"committed to an artifact for a manifest split", &build,
       {Phase::ReferenceCommitted{destination(OK::BuildArtifact, false)}}, kQueued, false},
      {"build owner with a proof key", &build, {Phase::ReferenceCommitted{destination(OK::ManifestPage, true)}},
       kQueued, false},
      {"active owner with a proof key", &active, {Phase::ReferenceCommitted{destination(OK::ManifestPage, true)}},
       kQueued, true},
      {"active owner without a proof key", &active,
       {Phase::ReferenceCommitted{destination(OK::ManifestPage, false)}}, kQueued, false},
  };
  for (const auto& c : cases) {
    const auto result = remake(*c.base, c.phase, c.state);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!c.accepted && !result) {
      EXPECT_EQ(result.error(), disagree) << c.name;
    }
  }
}

TEST(TextUploadIntent, DestinationsAndReachability) {
  const auto bad = E::invalid_destination_owner_key();
  EXPECT_EQ(bad.to_string(), "destination owner logical key is not a bounded logical V2 key");
  struct Case {
    std::string name;
    OK kind;
    base::Bytes key;
    std::optional<base::Bytes> proof;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"page", OK::ManifestPage, page_key(), std::nullopt, true},
      {"artifact", OK::BuildArtifact, artifact_key(), std::nullopt, true},
      {"intent", OK::UploadIntent, intent_key(), proof_key(), true},
      {"page kind, artifact key", OK::ManifestPage, artifact_key(), std::nullopt, false},
      {"proof is an intent key", OK::ManifestPage, page_key(), intent_key(), false},
      {"not a key", OK::ManifestPage, base::Bytes(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt, false},
      {"empty proof", OK::ManifestPage, page_key(), base::Bytes(), false},
  };
  for (const auto& c : cases) {
    const auto result = UploadDestinationAuthorization::try_new(c.kind, c.key, 3, c.proof);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!c.accepted && !result) {
      EXPECT_EQ(result.error(), bad) << c.name;
    }
  }
  const auto tenant = enc::DataScope::tenant(enc::TenantId{1, 2});
  EXPECT_TRUE(BlobReachabilityReferenceValue::try_new(blob(), OK::ManifestPage, tenant, page_key(), 7).has_value());
  EXPECT_EQ(error_of(BlobReachabilityReferenceValue::try_new(blob(), OK::BuildArtifact, tenant, page_key(), 7)), bad);
}

// The transition table: each transition from a state that allows it and from
// one that does not.
TEST(TextUploadIntent, TransitionTable) {
  using Transition = std::function<TextUploadIntentValue::Result(const TextUploadIntentValue&)>;
  const auto build = fresh(kBuild, manifest_split());
  const auto active = fresh(kActive, manifest_split());
  const model::BlobGcRunId run(uuid(0x52));
  const model::BlobGcRunId other_run(uuid(0x53));
  struct Case {
    std::string name;
    TextUploadIntentValue from;
    Transition step;
    std::optional<std::pair<Phase, State>> to;  // absent: refused
  };
  const Transition claim = [](const auto& v) { return v.claim(State::Claimed{uuid(0xC2), 2}); };
  const State claimed2{State::Claimed{uuid(0xC2), 2}};
  const Phase prepared{Phase::Prepared{}};
  const Phase uploaded{Phase::Uploaded{}};
  const Phase committed_page{Phase::ReferenceCommitted{destination(OK::ManifestPage, false)}};
  const Phase committed_active{Phase::ReferenceCommitted{destination(OK::ManifestPage, true)}};
  const std::vector<Case> cases = {
      {"claim queued", build, claim, std::pair{prepared, claimed2}},
      {"claim claimed", with(build, prepared, kClaimed), claim, std::pair{prepared, claimed2}},
      {"claim blocked", with(build, prepared, kBlockedOwn), claim, std::nullopt},
      {"claim committed", with(build, committed_page, kQueued), claim, std::pair{committed_page, claimed2}},
      {"transient failure", with(build, uploaded, kClaimed), [](const auto& v) { return v.transient_failure(500); },
       std::pair{uploaded, kQueuedLater}},
      {"transient failure queued", build, [](const auto& v) { return v.transient_failure(500); }, std::nullopt},
      {"publication succeeded", with(build, prepared, kClaimed), [](const auto& v) { return v.publication_succeeded(); },
       std::pair{uploaded, kQueued}},
      {"publication succeeded queued", build, [](const auto& v) { return v.publication_succeeded(); }, std::nullopt},
      {"non publication proven", with(build, prepared, kClaimed),
       [](const auto& v) { return v.non_publication_proven(); }, std::pair{Phase{Phase::NonPublicationProven{}}, kQueued}},
      {"become reclaimable", with(build, prepared, kClaimed), [](const auto& v) { return v.become_reclaimable(); },
       std::pair{reclaimable(), kQueued}},
      {"become reclaimable uploaded", with(build, uploaded, kClaimed),
       [](const auto& v) { return v.become_reclaimable(); }, std::nullopt},
      {"reference committed", with(build, uploaded, kClaimed),
       [&](const auto& v) { return v.reference_committed(destination(OK::ManifestPage, false)); },
       std::pair{committed_page, kQueued}},
      // Passes its own preconditions, then fails in the common step.
      {"reference committed to an artifact", with(build, uploaded, kClaimed),
       [&](const auto& v) { return v.reference_committed(destination(OK::BuildArtifact, false)); }, std::nullopt},
      {"active reference committed without proof", with(active, uploaded, kClaimed),
       [&](const auto& v) { return v.reference_committed(destination(OK::ManifestPage, false)); }, std::nullopt},
      {"active graph aborted", with(active, uploaded, kClaimed), [](const auto& v) { return v.active_graph_aborted(); },
       std::pair{reclaimable(), kQueued}},
      {"active graph aborted build owner", with(build, uploaded, kClaimed),
       [](const auto& v) { return v.active_graph_aborted(); }, std::nullopt},
      {"assign reclaim root", with(build, reclaimable(), kClaimed),
       [&](const auto& v) { return v.assign_reclaim_root(run); }, std::pair{reclaimable(run), kQueued}},
      {"assign reclaim root assigned", with(build, reclaimable(run), kClaimed),
       [&](const auto& v) { return v.assign_reclaim_root(run); }, std::nullopt},
      {"normalize", with(build, reclaimable(run), kClaimed),
       [&](const auto& v) { return v.complete_reclaim_owner_normalization(run); }, std::pair{reclaimable(run), kQueued}},
      {"normalize another run", with(build, reclaimable(run), kClaimed),
       [&](const auto& v) { return v.complete_reclaim_owner_normalization(other_run); }, std::nullopt},
      {"active publication", active, [](const auto& v) { return v.active_request_publication_succeeded(); },
       std::pair{uploaded, kQueued}},
      {"active publication with retry time", with(active, prepared, kQueuedLater),
       [](const auto& v) { return v.active_request_publication_succeeded(); }, std::nullopt},
      {"active publication build owner", build, [](const auto& v) { return v.active_request_publication_succeeded(); },
       std::nullopt},
      {"active reference", with(active, uploaded, kQueued),
       [&](const auto& v) { return v.active_request_reference_committed(destination(OK::ManifestPage, true)); },
       std::pair{committed_active, kQueued}},
      {"active reference without proof", with(active, uploaded, kQueued),
       [&](const auto& v) { return v.active_request_reference_committed(destination(OK::ManifestPage, false)); },
       std::nullopt},
      {"cleanup confirm publication", with(build, prepared, kQueuedLater),
       [](const auto& v) { return v.cleanup_transition({UploadCleanupAction::ConfirmPublication{}}); },
       std::pair{uploaded, kQueued}},
      {"cleanup confirm non publication", build,
       [](const auto& v) { return v.cleanup_transition({UploadCleanupAction::ConfirmNonPublication{}}); },
       std::pair{Phase{Phase::NonPublicationProven{}}, kQueued}},
      {"cleanup reclaim uploaded", with(build, uploaded, kQueued),
       [](const auto& v) { return v.cleanup_transition({UploadCleanupAction::Reclaim{}}); },
       std::pair{reclaimable(), kQueued}},
      {"cleanup reclaim committed", with(build, committed_page, kQueued),
       [](const auto& v) { return v.cleanup_transition({UploadCleanupAction::Reclaim{}}); }, std::nullopt},
      {"cleanup assign", with(build, reclaimable(), kQueued),
       [&](const auto& v) { return v.cleanup_transition({UploadCleanupAction::AssignReclaimRun{run}}); },
       std::pair{reclaimable(run), kQueued}},
      {"cleanup assign assigned", with(build, reclaimable(run), kQueued),
       [&](const auto& v) { return v.cleanup_transition({UploadCleanupAction::AssignReclaimRun{run}}); },
       std::nullopt},
      {"cleanup claimed", with(build, prepared, kClaimed),
       [](const auto& v) { return v.cleanup_transition({UploadCleanupAction::Reclaim{}}); }, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = c.step(c.from);
    if (!c.to) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), E::invalid_upload_state()) << c.name;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().to_string();
    EXPECT_EQ(result->phase(), c.to->first) << c.name;
    EXPECT_EQ(result->work_state(), c.to->second) << c.name;
    EXPECT_EQ(result->revision(), c.from.revision() + 1) << c.name;
    EXPECT_EQ(result->spec().attachment(), c.from.spec().attachment()) << c.name;
  }
}

TEST(TextUploadIntent, BlobMismatchAttemptsAndRevisions) {
  const auto build = fresh(kBuild, artifact_split());
  const auto blocked = build.claim(State::Claimed{uuid(0xC1), 1})->block_for_blob_mismatch(8);
  ASSERT_TRUE(blocked.has_value());
  EXPECT_EQ(blocked->work_state(), kBlockedOwn);
  EXPECT_EQ(std::get<Owner::BuildOperation>(blocked->spec().owner().owner).operation_revision, 8u);
  const auto retried = blocked->retry_blob_mismatch(9);
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->work_state(), kQueued);
  EXPECT_EQ(std::get<Owner::BuildOperation>(retried->spec().owner().owner),
            (Owner::BuildOperation{model::IndexOperationId(uuid(0x11)), 9}));
  EXPECT_EQ(error_of(fresh(kActive, manifest_split()).block_for_blob_mismatch(8)), E::invalid_upload_state());
  EXPECT_EQ(error_of(build.retry_blob_mismatch(9)), E::invalid_upload_state());

  // Attempts saturate.
  const auto at_max = with(build, Phase{Phase::Prepared{}}, kQueued, 1, 0xFFFFFFFF);
  EXPECT_EQ(at_max.claim(State::Claimed{uuid(0xC1), 1})->attempt(), 0xFFFFFFFFu);
  EXPECT_EQ(build.claim(State::Claimed{uuid(0xC1), 1})->attempt(), 1u);

  // At the largest revision preconditions are tested first.
  const auto last = with(build, Phase{Phase::Prepared{}}, kClaimed, TextUploadIntentValue::kMaxRevision);
  EXPECT_EQ(error_of(last.publication_succeeded()), E::text_intent_revision_exhausted());
  EXPECT_EQ(error_of(last.claim(State::Claimed{uuid(0xC1), 1})), E::text_intent_revision_exhausted());
  EXPECT_EQ(error_of(last.reference_committed(destination(OK::BuildArtifact, false))), E::invalid_upload_state());
  EXPECT_EQ(E::text_intent_revision_exhausted().to_string(), "text upload intent revision is exhausted");
}

// Random transition sequences from new intents: a success raises the
// revision by one and is a valid intent (it rebuilds through try_new); a
// refusal leaves the value as it was.
TEST(TextUploadIntent, RandomTransitionSequences) {
  const model::BlobGcRunId run(uuid(0x52));
  using Transition = std::function<TextUploadIntentValue::Result(const TextUploadIntentValue&)>;
  std::uint64_t sequence = 0;
  const std::vector<Transition> transitions = {
      [&](const auto& v) { return v.claim(State::Claimed{uuid(0xC1), ++sequence}); },
      [](const auto& v) { return v.transient_failure(77); },
      [](const auto& v) { return v.publication_succeeded(); },
      [](const auto& v) { return v.non_publication_proven(); },
      [](const auto& v) { return v.become_reclaimable(); },
      [](const auto& v) { return v.block_for_blob_mismatch(v.revision() + 10); },
      [](const auto& v) { return v.retry_blob_mismatch(v.revision() + 20); },
      [](const auto& v) { return v.reference_committed(destination(OK::ManifestPage, false)); },
      [](const auto& v) { return v.reference_committed(destination(OK::BuildArtifact, false)); },
      [](const auto& v) { return v.active_graph_aborted(); },
      [&](const auto& v) { return v.assign_reclaim_root(run); },
      [&](const auto& v) { return v.complete_reclaim_owner_normalization(run); },
      [](const auto& v) { return v.active_request_publication_succeeded(); },
      [](const auto& v) { return v.active_request_reference_committed(destination(OK::ManifestPage, true)); },
      [](const auto& v) { return v.cleanup_transition({UploadCleanupAction::ConfirmPublication{}}); },
      [](const auto& v) { return v.cleanup_transition({UploadCleanupAction::ConfirmNonPublication{}}); },
      [](const auto& v) { return v.cleanup_transition({UploadCleanupAction::Reclaim{}}); },
      [&](const auto& v) { return v.cleanup_transition({UploadCleanupAction::AssignReclaimRun{run}}); },
  };
  std::mt19937_64 rng(106);
  std::vector<std::size_t> successes(transitions.size());
  for (int walk = 0; walk < 300; ++walk) {
    const Owner& owner = walk % 2 ? kActive : kBuild;
    TextUploadIntentValue current = fresh(owner, walk % 4 == 0 ? artifact_split() : manifest_split());
    for (int step = 0; step < 40; ++step) {
      const std::size_t pick = rng() % transitions.size();
      const TextUploadIntentValue before = current;
      const auto result = transitions[pick](current);
      ASSERT_TRUE(current == before);
      if (!result) {
        ASSERT_EQ(result.error(), E::invalid_upload_state());
        continue;
      }
      ++successes[pick];
      ASSERT_EQ(result->revision(), before.revision() + 1);
      ASSERT_EQ(result->intent_id(), before.intent_id());
      ASSERT_EQ(result->spec().attachment(), before.spec().attachment());
      // The attempt moves only with claim.
      if (pick != 0) {
        ASSERT_EQ(result->attempt(), before.attempt());
      }
      const TextUploadSpec& s = result->spec();
      ASSERT_TRUE(TextUploadIntentValue::try_new(result->intent_id(), result->revision(), s.index_id(), s.identity(),
                                                 s.generation(), s.partition(), s.blob(), result->permit_id(),
                                                 s.owner(), s.attachment(), result->phase(), result->attempt(),
                                                 result->work_state())
                      .has_value());
      current = *result;
    }
  }
  for (std::size_t i = 0; i < successes.size(); ++i) {
    EXPECT_GT(successes[i], 0u) << "transition " << i << " never succeeded";
  }
}

}  // namespace
}  // namespace quarn::db::index_v2::work
