// Public answers of index statements: the stage and blocker mappings, the
// status of a record, and the JSON of receipts and statuses.
#include "db/index_v2/public/answers.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/hex.h"
#include "index_v2/operation_fixtures.h"
#include "support/python_oracle.h"

namespace quarn::db::index_v2::public_api {
namespace {

namespace op = operation;
using op::testing::cursor;
using op::testing::intent;
using op::testing::uuid;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A plain payload of each phase type.
template <class T>
T payload() {
  if constexpr (std::is_same_v<T, op::SourceScanProgress>) {
    return op::SourceScanProgress{cursor("z"), std::nullopt, {}};
  } else if constexpr (std::is_same_v<T, op::TextBuildUploadProgress>) {
    return *op::TextBuildUploadProgress::try_new({cursor("z"), std::nullopt, {1, 2, 3, 4}}, cursor("m"),
                                                 {2, 3, 4, 5}, cursor("k"), intent(1));
  } else if constexpr (std::is_same_v<T, op::TextCatchUpUploadProgress>) {
    return *op::TextCatchUpUploadProgress::try_new({std::nullopt, {1, 2, 3, 4}}, cursor("n"), {2, 3, 4, 5},
                                                   cursor("k"), intent(1));
  } else if constexpr (std::is_same_v<T, op::TextCompactionUploadProgress>) {
    return *op::TextCompactionUploadProgress::try_new({std::nullopt, {1, 2, 3, 4}}, {cursor("a"), cursor("b")},
                                                      {1, 3, 4, 5}, cursor("c"), intent(1));
  } else if constexpr (std::is_same_v<T, op::TextManifestPageValidationProgress>) {
    return op::TextManifestPageValidationProgress{op::TextManifestPageValidationProgress::Pages{}};
  } else {
    return T{};
  }
}

template <class V, std::size_t I>
V phase_at() {
  using P = std::variant_alternative_t<I, V>;
  return V(std::in_place_index<I>, P{payload<typename P::PayloadType>()});
}

template <class Build, std::size_t I>
op::IndexOperationProgress constructing() {
  using Stage = std::variant_alternative_t<0, decltype(Build::mode)>;
  return Build{phase_at<Stage, I>()};
}

template <class Build, std::size_t I>
op::IndexOperationProgress aborting() {
  using Mode = decltype(Build::mode);
  return Build{Mode(std::in_place_index<1>, phase_at<std::variant_alternative_t<1, Mode>, I>())};
}

template <class Drop, std::size_t I>
op::IndexOperationProgress dropping() {
  return Drop{phase_at<decltype(Drop::phase), I>()};
}

using op::SecondaryBuildProgress;
using op::SecondaryDropProgress;
using op::TextBuildProgress;
using op::TextDropProgress;
using op::VectorBuildProgress;
using op::VectorDropProgress;

TEST(IndexOperationStage, EveryStageFromProgress) {
  struct Row {
    op::IndexOperationProgress progress;
    std::string stage;
  };
  const std::vector<Row> rows = {
      {constructing<SecondaryBuildProgress, 0>(), "scan"},
      {constructing<SecondaryBuildProgress, 1>(), "catch_up"},
      {constructing<SecondaryBuildProgress, 2>(), "validate"},
      {constructing<SecondaryBuildProgress, 3>(), "activate"},
      {constructing<VectorBuildProgress, 0>(), "scan"},
      {constructing<VectorBuildProgress, 1>(), "catch_up"},
      {constructing<VectorBuildProgress, 2>(), "validate_descriptor"},
      {constructing<VectorBuildProgress, 3>(), "activate"},
      {constructing<TextBuildProgress, 0>(), "scan"},
      {constructing<TextBuildProgress, 1>(), "scan_partitions"},
      {constructing<TextBuildProgress, 2>(), "await_upload"},
      {constructing<TextBuildProgress, 3>(), "catch_up"},
      {constructing<TextBuildProgress, 4>(), "await_upload"},
      {constructing<TextBuildProgress, 5>(), "compact"},
      {constructing<TextBuildProgress, 6>(), "await_upload"},
      {constructing<TextBuildProgress, 7>(), "prepare_manifests"},
      {constructing<TextBuildProgress, 8>(), "validate_manifests"},
      {TextBuildProgress{op::TextBuildStage(
           op::Phase<op::TextBuildPhase::ValidateManifests, op::TextManifestPageValidationProgress>{
               {op::TextManifestPageValidationProgress::Roots{}}})},
       "validate_manifests"},
      {constructing<TextBuildProgress, 9>(), "activate"},
      {dropping<SecondaryDropProgress, 0>(), "begin_drain"},
      {dropping<SecondaryDropProgress, 1>(), "delete_entries"},
      {dropping<SecondaryDropProgress, 2>(), "delete_deltas"},
      {dropping<SecondaryDropProgress, 3>(), "finish_drain"},
      {dropping<SecondaryDropProgress, 4>(), "finalize"},
      {dropping<VectorDropProgress, 0>(), "begin_drain"},
      {dropping<VectorDropProgress, 1>(), "retire_cache"},
      {dropping<VectorDropProgress, 2>(), "delete_physical"},
      {dropping<VectorDropProgress, 3>(), "delete_deltas"},
      {dropping<VectorDropProgress, 4>(), "finish_drain"},
      {dropping<VectorDropProgress, 5>(), "finalize"},
      {dropping<TextDropProgress, 0>(), "begin_drain"},
      {dropping<TextDropProgress, 1>(), "prepare_candidates"},
      {dropping<TextDropProgress, 2>(), "acquire_delete_fences"},
      {dropping<TextDropProgress, 3>(), "retire_manifest"},
      {dropping<TextDropProgress, 4>(), "retire_artifacts"},
      {dropping<TextDropProgress, 5>(), "retire_upload_intents"},
      {dropping<TextDropProgress, 6>(), "mark_reachability"},
      {dropping<TextDropProgress, 7>(), "delete_blobs"},
      {dropping<TextDropProgress, 8>(), "delete_entity_state"},
      {dropping<TextDropProgress, 9>(), "finish_drain"},
      {dropping<TextDropProgress, 10>(), "finalize"},
      {aborting<SecondaryBuildProgress, 0>(), "aborting_begin_drain"},
      {aborting<SecondaryBuildProgress, 1>(), "aborting_delete_entries"},
      {aborting<SecondaryBuildProgress, 2>(), "aborting_delete_deltas"},
      {aborting<SecondaryBuildProgress, 3>(), "aborting_finish_drain"},
      {aborting<SecondaryBuildProgress, 4>(), "aborting_finalize"},
      {aborting<VectorBuildProgress, 1>(), "aborting_retire_cache"},
      {aborting<VectorBuildProgress, 2>(), "aborting_delete_physical"},
      {aborting<VectorBuildProgress, 3>(), "aborting_delete_deltas"},
      {aborting<TextBuildProgress, 0>(), "aborting_begin_drain"},
      {aborting<TextBuildProgress, 1>(), "aborting_prepare_candidates"},
      {aborting<TextBuildProgress, 2>(), "aborting_acquire_delete_fences"},
      {aborting<TextBuildProgress, 3>(), "aborting_retire_manifest"},
      {aborting<TextBuildProgress, 4>(), "aborting_retire_artifacts"},
      {aborting<TextBuildProgress, 5>(), "aborting_retire_upload_intents"},
      {aborting<TextBuildProgress, 6>(), "aborting_mark_reachability"},
      {aborting<TextBuildProgress, 7>(), "aborting_delete_blobs"},
      {aborting<TextBuildProgress, 8>(), "aborting_delete_entity_state"},
      {aborting<TextBuildProgress, 9>(), "aborting_finish_drain"},
      {aborting<TextBuildProgress, 10>(), "aborting_finalize"},
  };
  std::set<std::string> reached;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stage);
    const std::string stage(name(stage_of(row.progress)));
    EXPECT_EQ(stage, row.stage);
    reached.insert(stage);
  }
  EXPECT_EQ(reached.size(), kStageCount);
  // The numbering: stage 25 + k is stage 10 + k with the aborting prefix.
  for (std::size_t k = 0; k < 15; ++k) {
    EXPECT_EQ(name(static_cast<IndexOperationStage>(25 + k)),
              "aborting_" + std::string(name(static_cast<IndexOperationStage>(10 + k))));
  }
}

TEST(IndexOperationStatus, BlockerCodes) {
  using B = op::IndexOperationBlocker;
  const work::TextPartition partition = work::TextPartition::unpartitioned();
  const std::vector<std::pair<B, std::string>> rows = {
      {{B::InvalidSourceData{model::IndexElementKind::Edge, 4}}, "invalid_source_data"},
      {{B::UniquenessViolation{1, 2}}, "uniqueness_violation"},
      {{B::OversizedEntity{model::IndexElementKind::Node, 4, 10, 9}}, "oversized_entity"},
      {{B::ManifestLimit{partition, 10, 9}}, "manifest_limit"},
      {{B::ReaderCoordinationUnavailable{}}, "reader_coordination_unavailable"},
      {{B::ObjectStoreConfigurationUnavailable{}}, "object_store_configuration_unavailable"},
      {{B::ReaderCoordinationFailure{}}, "invariant_violation"},
      {{B::BlobPublicationCoordinationUnavailable{}}, "blob_publication_coordination_unavailable"},
      {{B::BlobMismatch{intent(2)}}, "invariant_violation"},
  };
  for (const auto& [blocker, code] : rows) {
    SCOPED_TRACE(code);
    EXPECT_EQ(name(code_of(blocker)), code);
  }
}

const model::IndexOperationId kOperation(*base::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"));

IndexOperationStatusCommon common(IndexOperationStage stage, IndexOperationPublicProgress progress = {}) {
  return {kOperation, model::IndexId(kMax), model::IndexGenerationId(1), PublicIndexOperationKind::Build,
          PublicIndexFamily::Secondary, stage, 3, progress};
}

TEST(IndexOperationStatus, FromRecord) {
  using F = op::IndexOperationFamily;
  using K = op::IndexOperationKind;
  const op::IndexOperationRecord queued = op::testing::fresh_record(K::Build, F::Text);
  const IndexOperationStatus status = IndexOperationStatus::from_record(queued);
  ASSERT_TRUE(std::holds_alternative<IndexOperationStatus::Queued>(status.form));
  EXPECT_EQ(status.common().operation_id, queued.operation_id());
  EXPECT_EQ(status.common().index_id, queued.index_id());
  EXPECT_EQ(status.common().generation, queued.generation());
  EXPECT_EQ(status.common().family, PublicIndexFamily::Text);
  EXPECT_EQ(status.common().operation_kind, PublicIndexOperationKind::Build);
  EXPECT_EQ(status.common().stage, IndexOperationStage::Scan);

  const op::IndexOperationRecord running = *queued.claim(uuid(0x44), 1);
  EXPECT_EQ(IndexOperationStatus::from_record(running).status_name(), "running");
  EXPECT_EQ(IndexOperationStatus::from_record(running).common().attempt, 1u);
  EXPECT_EQ(IndexOperationStatus::from_record(*running.transient_failure(5)).status_name(), "queued");

  const op::IndexOperationRecord mismatch = *running.block_for_blob_mismatch(intent(3));
  const IndexOperationStatus blocked = IndexOperationStatus::from_record(mismatch);
  const auto* form = std::get_if<IndexOperationStatus::Blocked>(&blocked.form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->blocker_code, IndexOperationBlockerCode::InvariantViolation);
  EXPECT_FALSE(form->message.has_value());

  // An aborting build reports aborting stages in every state, and "aborted"
  // once it completes with that stage kept.
  const op::IndexOperationRecord abort = *mismatch.begin_abort(9);
  EXPECT_EQ(IndexOperationStatus::from_record(abort).common().stage, IndexOperationStage::AbortingBeginDrain);
  const op::IndexOperationRecord aborted =
      *(*abort.claim(uuid(0x44), 2)).complete(op::IndexOperationOutcome::Aborted, 10);
  EXPECT_EQ(IndexOperationStatus::from_record(aborted).status_name(), "aborted");
  EXPECT_EQ(IndexOperationStatus::from_record(aborted).common().stage, IndexOperationStage::AbortingBeginDrain);

  // Activated and Dropped are both "succeeded", each keeping its stage.
  const op::IndexOperationRecord activated =
      *(*queued.claim(uuid(0x44), 1)).complete(op::IndexOperationOutcome::Activated, 10);
  EXPECT_EQ(IndexOperationStatus::from_record(activated).status_name(), "succeeded");
  EXPECT_EQ(IndexOperationStatus::from_record(activated).common().stage, IndexOperationStage::Scan);
  const op::IndexOperationRecord dropped = *(*op::testing::fresh_record(K::Drop, F::Vector).claim(uuid(0x44), 1))
                                                .complete(op::IndexOperationOutcome::Dropped, 10);
  EXPECT_EQ(IndexOperationStatus::from_record(dropped).status_name(), "succeeded");
  EXPECT_EQ(IndexOperationStatus::from_record(dropped).common().stage, IndexOperationStage::BeginDrain);
  EXPECT_EQ(IndexOperationStatus::from_record(dropped).common().family, PublicIndexFamily::Vector);

  // Both secondary identity families report "secondary"; the counters are
  // those of the current phase.
  const auto range = op::IndexOperationRecord::try_new(
      queued.operation_id(), queued.index_id(), op::testing::identity(model::IndexIdentityFamily::SecondaryRange),
      queued.generation(), 1, 1, K::Build, F::Secondary,
      op::SecondaryBuildProgress{op::SecondaryBuildStage(
          op::Phase<op::SecondaryBuildPhase::Validate, op::PrefixScanProgress>{{std::nullopt, {1, 2, 3, 4}}})},
      0, {op::IndexOperationExecutionState::Queued{}});
  ASSERT_TRUE(range.has_value());
  const IndexOperationStatus range_status = IndexOperationStatus::from_record(*range);
  EXPECT_EQ(range_status.common().family, PublicIndexFamily::Secondary);
  EXPECT_EQ(range_status.common().progress, (IndexOperationPublicProgress{1, 2, 3, 4}));
}

std::string compact(const IndexOperationStatus& status) { return json::to_compact_string(status.to_json()); }
std::string compact(const IndexDdlReceipt& receipt) { return json::to_compact_string(receipt.to_json()); }

const std::string kOperationText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::vector<std::string> answer_documents() {
  const IndexOperationPublicProgress counters{0, 1, kMax, 42};
  return {
      compact(IndexDdlReceipt{IndexDdlReceipt::Accepted{kOperation, model::IndexId(kMax), model::IndexGenerationId(1)}}),
      compact(IndexDdlReceipt{IndexDdlReceipt::ExistingOperation{kOperation}}),
      compact(IndexDdlReceipt{IndexDdlReceipt::AlreadyActive{model::IndexId(5), model::IndexGenerationId(kMax)}}),
      compact(IndexOperationStatus{IndexOperationStatus::Queued{common(IndexOperationStage::Scan, counters)}}),
      compact(IndexOperationStatus{IndexOperationStatus::Running{common(IndexOperationStage::AwaitUpload)}}),
      compact(IndexOperationStatus{IndexOperationStatus::Blocked{common(IndexOperationStage::Validate),
                                                                 IndexOperationBlockerCode::UniquenessViolation,
                                                                 std::nullopt}}),
      compact(IndexOperationStatus{IndexOperationStatus::Blocked{common(IndexOperationStage::Validate),
                                                                 IndexOperationBlockerCode::InvariantViolation,
                                                                 R"(a "quoted" note)"}}),
      compact(IndexOperationStatus{IndexOperationStatus::Succeeded{common(IndexOperationStage::Activate)}}),
      compact(IndexOperationStatus{IndexOperationStatus::Aborted{common(IndexOperationStage::AbortingFinalize)}}),
  };
}

TEST(PublicAnswersJson, WholeDocuments) {
  const std::string common_tail = R"("family":"secondary","generation":"1","index_id":"18446744073709551615",)";
  const std::string id = R"("operation_id":")" + kOperationText + R"(","operation_kind":"build",)";
  const std::string zero_progress =
      R"("progress":{"entities":"0","input_bytes":"0","output_bytes":"0","output_operations":"0"},)";
  const std::vector<std::string> expected = {
      R"({"generation":"1","index_id":"18446744073709551615","kind":"accepted","operation_id":")" + kOperationText +
          R"("})",
      R"({"kind":"existing_operation","operation_id":")" + kOperationText + R"("})",
      R"({"generation":"18446744073709551615","index_id":"5","kind":"already_active"})",
      R"({"attempt":3,)" + common_tail + id +
          R"("progress":{"entities":"0","input_bytes":"1","output_bytes":"42","output_operations":"18446744073709551615"},)"
          R"("stage":"scan","status":"queued"})",
      R"({"attempt":3,)" + common_tail + id + zero_progress + R"("stage":"await_upload","status":"running"})",
      R"({"attempt":3,"blocker_code":"uniqueness_violation",)" + common_tail + id + zero_progress +
          R"("stage":"validate","status":"blocked"})",
      R"({"attempt":3,"blocker_code":"invariant_violation",)" + common_tail +
          R"("message":"a \"quoted\" note",)" + id + zero_progress + R"("stage":"validate","status":"blocked"})",
      R"({"attempt":3,)" + common_tail + id + zero_progress + R"("stage":"activate","status":"succeeded"})",
      R"({"attempt":3,)" + common_tail + id + zero_progress + R"("stage":"aborting_finalize","status":"aborted"})",
  };
  const std::vector<std::string> documents = answer_documents();
  ASSERT_EQ(documents.size(), expected.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(documents[i], expected[i]);
  }
}

// Python's json reads every answer; dumping it again with sorted keys gives
// the same text, so the members were already in order. Python's uuid gives
// the same hyphenated form of the operation id's bytes.
TEST(PublicAnswersJson, PythonReadsThemUnchanged) {
  const std::string python = quarn::testing::python_with({"json", "uuid"});
  ASSERT_FALSE(python.empty());
  std::string input;
  for (const std::string& document : answer_documents()) input += document + "\n";
  const std::string output = quarn::testing::run_python(python, {"-c", R"(
import json, sys
for line in sys.stdin.read().splitlines():
    value = json.loads(line)
    again = json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    print("same" if again == line and list(value) == sorted(value) else "differs: " + again)
)"}, input);
  std::string expected;
  for (std::size_t i = 0; i < answer_documents().size(); ++i) expected += "same\n";
  EXPECT_EQ(output, expected);

  std::string ids;
  std::vector<model::IndexOperationId> operations = {kOperation, model::IndexOperationId(uuid(0xAB)),
                                                     model::IndexOperationId(base::Uuid::from_u64_pair(1, 2))};
  for (const auto& op_id : operations) ids += base::to_hex(op_id.value().bytes()) + "\n";
  const std::string uuids = quarn::testing::run_python(
      python, {"-c", "import sys, uuid\nfor h in sys.stdin.read().split(): print(uuid.UUID(bytes=bytes.fromhex(h)))"},
      ids);
  std::string ours;
  for (const auto& op_id : operations) ours += *operation_id_string(op_id).if_string() + "\n";
  EXPECT_EQ(ours, uuids);
}

}  // namespace
}  // namespace quarn::db::index_v2::public_api
