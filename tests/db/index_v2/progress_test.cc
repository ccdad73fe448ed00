// Operation progress: the checked upload and manifest-validation
// progresses, build modes and the cursor checks.
#include "db/index_v2/operation/progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/key.h"
#include "db/index_v2/operation/cursor_checks.h"
#include "index_v2/operation_fixtures.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::operation {
namespace {

using quarn::testing_support::error_of;
using testing::cursor;
using testing::intent;
namespace v1 = encoding::v1;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string reason_of(const IndexOperationModelError& error) { return std::string(error.text()); }

TEST(TextBuildUploadProgress, ChecksInOrder) {
  const ProgressCounters before{10, 100, 2, 1000};
  const ProgressCounters after{11, 101, 3, 1001};
  struct Case {
    std::string name;
    std::optional<std::string> source_cursor;
    std::vector<std::uint8_t> completed_cursor;
    ProgressCounters source_counters;
    ProgressCounters completed;
    std::string reason;  // empty: accepted
  };
  const std::vector<std::uint8_t> upper{'m'};
  const std::vector<Case> cases = {
      {"equal to the source cursor", "g", {'g'}, before, after,
       "completed cursor must advance strictly beyond the source cursor"},
      {"before the source cursor", "g", {'f'}, before, after,
       "completed cursor must advance strictly beyond the source cursor"},
      {"equal to the upper bound", "g", {'m'}, before, after, ""},
      {"one byte longer than the upper bound", "g", {'m', 0x00}, before, after,
       "completed cursor exceeds the inclusive source upper bound"},
      {"no source cursor, empty completed cursor", std::nullopt, {}, before, after, ""},
      {"no source cursor, beyond the bound", std::nullopt, {'n'}, before, after,
       "completed cursor exceeds the inclusive source upper bound"},
      {"entities stay", "g", {'h'}, before, {10, 101, 3, 1001},
       "completed entity counter must advance for a non-empty source batch"},
      {"input bytes stay", "g", {'h'}, before, {11, 100, 3, 1001},
       "completed input-byte counter must advance for a non-empty source batch"},
      {"output operations exhausted", "g", {'h'}, {10, 100, kMax, 1000}, {11, 101, kMax, 1001},
       "output operation counter is exhausted"},
      {"two artifacts", "g", {'h'}, before, {11, 101, 4, 1001},
       "completed output-operation counter must advance by exactly one artifact"},
      {"no artifact", "g", {'h'}, before, {11, 101, 2, 1001},
       "completed output-operation counter must advance by exactly one artifact"},
      {"output bytes stay", "g", {'h'}, before, {11, 101, 3, 1000},
       "completed output-byte counter must advance for a non-empty artifact"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<IndexCursor> source_cursor;
    if (c.source_cursor) source_cursor = cursor(*c.source_cursor);
    const SourceScanProgress source{cursor(upper), source_cursor, c.source_counters};
    const auto built = TextBuildUploadProgress::try_new(source, cursor(c.completed_cursor),
                                                        c.completed, cursor("artifact"), intent(1));
    if (c.reason.empty()) {
      ASSERT_TRUE(built.has_value()) << built.error().to_string();
      const SourceScanProgress next = built->completed_source();
      EXPECT_EQ(next.upper_bound, source.upper_bound);
      EXPECT_EQ(next.cursor, cursor(c.completed_cursor));
      EXPECT_EQ(next.counters, c.completed);
    } else {
      const auto& error = error_of(built);
      EXPECT_EQ(error.kind(), IndexOperationModelError::Kind::InvalidTextBuildUploadProgress);
      EXPECT_EQ(error.to_string(), "invalid text build upload progress: " + c.reason);
    }
  }
}

TEST(TextCatchUpUploadProgress, ChecksInOrder) {
  const ProgressCounters before{4, 40, 1, 400};
  struct Case {
    std::string name;
    bool prefix_cursor;
    ProgressCounters prefix_counters;
    ProgressCounters completed;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"accepted", false, before, {5, 41, 2, 401}, ""},
      // Refused before any counter is looked at.
      {"prefix with a cursor", true, before, {0, 0, 0, 0},
       "text catch-up must restart from the coalesced delta prefix"},
      {"entities exhausted", false, {kMax, 40, 1, 400}, {kMax, 41, 2, 401},
       "text catch-up entity counter is exhausted"},
      {"two entities", false, before, {6, 41, 2, 401},
       "completed catch-up entity counter must advance by exactly one"},
      {"input bytes stay", false, before, {5, 40, 2, 401},
       "completed catch-up input-byte counter must advance"},
      {"output operations stay", false, before, {5, 41, 1, 401},
       "completed catch-up output-operation counter must advance"},
      {"output bytes stay", false, before, {5, 41, 2, 400},
       "completed catch-up output-byte counter must advance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<IndexCursor> prefix_cursor;
    if (c.prefix_cursor) prefix_cursor = cursor("d");
    const auto built = TextCatchUpUploadProgress::try_new(
        PrefixScanProgress{prefix_cursor, c.prefix_counters}, cursor("e"), c.completed,
        cursor("artifact"), intent(2));
    if (c.reason.empty()) {
      EXPECT_TRUE(built.has_value());
    } else {
      EXPECT_EQ(reason_of(error_of(built)), c.reason);
    }
  }
}

// Keys of one length, sorted by their counter.
std::vector<IndexCursor> sorted_keys(std::size_t count, std::size_t length) {
  std::vector<IndexCursor> keys;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> bytes(length, 0);
    bytes[0] = static_cast<std::uint8_t>(i >> 8);
    bytes[1] = static_cast<std::uint8_t>(i);
    keys.push_back(cursor(bytes));
  }
  return keys;
}

TEST(TextCompactionUploadProgress, ChecksInOrder) {
  const ProgressCounters before{4, 40, 1, 400};
  const ProgressCounters after{4, 41, 2, 401};
  const IndexCursor replacement = cursor(std::vector<std::uint8_t>{0xFF, 0xFF});
  // 1,024 inputs of 1,023 bytes and a replacement of 1,024 bytes: exactly
  // 1,048,576 bytes together.
  const std::vector<IndexCursor> at_bound = sorted_keys(1024, 1023);
  const IndexCursor replacement_at_bound = cursor(std::vector<std::uint8_t>(1024, 0xFF));
  const IndexCursor replacement_over = cursor(std::vector<std::uint8_t>(1025, 0xFF));
  struct Case {
    std::string name;
    std::vector<IndexCursor> inputs;
    IndexCursor replacement;
    ProgressCounters completed;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"two inputs", sorted_keys(2, 4), replacement, after, ""},
      {"one input", sorted_keys(1, 4), replacement, after,
       "text compaction must retain a bounded useful input set"},
      {"1,024 inputs", sorted_keys(1024, 4), replacement, after, ""},
      {"1,025 inputs", sorted_keys(1025, 4), replacement, after,
       "text compaction must retain a bounded useful input set"},
      {"two equal inputs", {cursor("a"), cursor("a")}, replacement, after,
       "text compaction input artifact keys must be strictly sorted"},
      {"descending inputs", {cursor("b"), cursor("a")}, replacement, after,
       "text compaction input artifact keys must be strictly sorted"},
      {"replacement equal to the second input", {cursor("a"), cursor("b")}, cursor("b"), after,
       "text compaction replacement artifact must not overwrite an input"},
      {"1,048,576 key bytes", at_bound, replacement_at_bound, after, ""},
      {"1,048,577 key bytes", at_bound, replacement_over, after,
       "text compaction retained artifact keys exceed the operation bound"},
      {"entities stay", sorted_keys(2, 4), replacement, {4, 41, 2, 401}, ""},
      {"entities move back", sorted_keys(2, 4), replacement, {3, 41, 2, 401},
       "text compaction entity counter cannot move backwards"},
      {"input bytes stay", sorted_keys(2, 4), replacement, {5, 40, 2, 401},
       "text compaction input-byte counter must advance"},
      {"output operations stay", sorted_keys(2, 4), replacement, {5, 41, 1, 401},
       "text compaction output-operation counter must advance"},
      {"output bytes stay", sorted_keys(2, 4), replacement, {5, 41, 2, 400},
       "text compaction output-byte counter must advance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = TextCompactionUploadProgress::try_new(PrefixScanProgress{std::nullopt, before},
                                                             c.inputs, c.completed, c.replacement,
                                                             intent(3));
    if (c.reason.empty()) {
      EXPECT_TRUE(built.has_value()) << built.error().to_string();
    } else {
      EXPECT_EQ(reason_of(error_of(built)), c.reason);
    }
  }
}

TEST(TextManifestPartitionValidation, ChecksInOrder) {
  struct Case {
    std::uint64_t root_revision;
    std::uint32_t page_count;
    std::uint64_t split_count;
    std::uint32_t next_page;
    std::uint64_t split_total;
    std::string reason;
  };
  const std::string disagree = "partition counts, next page, split total, and root revision disagree";
  const std::vector<Case> cases = {
      {4, 3, 4, 1, 2, ""},
      {4, 3, 3, 1, 2, disagree},  // two pages left need two more splits
      {4, 3, 4, 3, 4, disagree},  // a complete partition is not validated this way
      {4, 0, 4, 1, 2, "partition page count must be non-zero"},
      {4, 3, 0, 1, 2, "partition split count must be non-zero"},
      {4, 3, 4, 0, 2, "incomplete partition must have consumed at least page zero"},
      {4, 3, 4, 1, 0, "an observed non-empty page must contribute a split"},
      {4, 3, 4, 4, 2, "next page exceeds the root page count"},
      {4, 3, 4, 2, 1, disagree},  // two validated pages gave one split
      {4, 3, 4, 1, 5, disagree},  // more splits seen than the root holds
      {5, 3, 4, 1, 2, disagree},  // revision is not page count + 1
      // The remaining-pages sum saturates instead of wrapping round to 0.
      {4, 3, kMax - 1, 1, kMax - 1, disagree},
      {0xFFFFFFFFull + 1, 0xFFFFFFFF, kMax, 1, kMax - 0xFFFFFFFFull + 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.page_count << "/" << c.next_page << "/" << c.split_total
                                      << "/" << c.split_count << "/" << c.root_revision);
    const auto built = TextManifestPartitionValidation::try_new(
        base::Sha256Digest{}, model::TextManifestRevision(c.root_revision), c.page_count,
        c.split_count, c.next_page, c.split_total);
    if (c.reason.empty()) {
      EXPECT_TRUE(built.has_value()) << built.error().to_string();
    } else {
      const auto& error = error_of(built);
      EXPECT_EQ(error.to_string(), "invalid text manifest validation progress: " + c.reason);
    }
  }
}

TEST(IndexOperationProgress, FamilyKindAndMode) {
  using F = IndexOperationFamily;
  using K = IndexOperationKind;
  struct Case {
    IndexOperationProgress progress;
    F family;
    K kind;
    bool constructing;
    bool aborting;
  };
  const std::vector<Case> cases = {
      {testing::build_start(F::Secondary), F::Secondary, K::Build, true, false},
      {testing::build_start(F::Vector), F::Vector, K::Build, true, false},
      {testing::build_start(F::Text), F::Text, K::Build, true, false},
      {*testing::build_start(F::Secondary).aborting_form(), F::Secondary, K::Build, false, true},
      {*testing::build_start(F::Vector).aborting_form(), F::Vector, K::Build, false, true},
      {*testing::build_start(F::Text).aborting_form(), F::Text, K::Build, false, true},
      {IndexOperationProgress::drop_start(F::Secondary), F::Secondary, K::Drop, false, false},
      {IndexOperationProgress::drop_start(F::Vector), F::Vector, K::Drop, false, false},
      {IndexOperationProgress::drop_start(F::Text), F::Text, K::Drop, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << debug_name(c.family) << " " << debug_name(c.kind)
                                      << (c.aborting ? " aborting" : ""));
    EXPECT_EQ(c.progress.family(), c.family);
    EXPECT_EQ(c.progress.kind(), c.kind);
    EXPECT_EQ(c.progress.is_constructing_build(), c.constructing);
    EXPECT_EQ(c.progress.is_aborting_build(), c.aborting);
    // An aborting build and a drop both begin their cleanup at BeginDrain
    // with nothing drained and nothing counted; neither has an aborting form.
    if (!c.constructing) {
      EXPECT_EQ(c.progress.position().phase, decltype(ProgressPosition::phase)(CleanupPhase::BeginDrain));
      EXPECT_EQ(c.progress.counters(), ProgressCounters{});
      EXPECT_FALSE(c.progress.aborting_form().has_value());
    }
  }
}

IndexOperationProgress text_cleanup(TextCleanupProgress phase) {
  return TextDropProgress{std::move(phase)};
}

template <CleanupPhase P>
IndexOperationProgress gc_phase(GcProgress gc) {
  return text_cleanup(TextCleanupProgress(Phase<P, GcProgress>{std::move(gc)}));
}

TEST(IndexOperationProgress, BlobCollectionPhaseStructure) {
  const model::BlobGcRunId run(testing::uuid(9));
  const auto all_valid = [](const IndexCursor&) { return true; };
  struct Case {
    std::string name;
    IndexOperationProgress progress;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"fences without run or cursors", gc_phase<CleanupPhase::AcquireDeleteFences>({}), true},
      {"fences with run and first cursor",
       gc_phase<CleanupPhase::AcquireDeleteFences>({run, cursor("a"), std::nullopt, {}}), true},
      {"fences with run, no first cursor",
       gc_phase<CleanupPhase::AcquireDeleteFences>({run, std::nullopt, std::nullopt, {}}), false},
      {"fences with run and second cursor",
       gc_phase<CleanupPhase::AcquireDeleteFences>({run, cursor("a"), cursor("b"), {}}), false},
      {"retire manifest without run",
       gc_phase<CleanupPhase::RetireManifest>({std::nullopt, cursor("a"), std::nullopt, {}}), false},
      {"retire manifest without first cursor",
       gc_phase<CleanupPhase::RetireManifest>({run, std::nullopt, std::nullopt, {}}), false},
      {"retire manifest with run and first cursor",
       gc_phase<CleanupPhase::RetireManifest>({run, cursor("a"), std::nullopt, {}}), true},
      {"retire artifacts without run", gc_phase<CleanupPhase::RetireArtifacts>({}), false},
      {"retire upload intents without run", gc_phase<CleanupPhase::RetireUploadIntents>({}), false},
      {"mark reachability without run", gc_phase<CleanupPhase::MarkReachability>({}), false},
      {"delete blobs with both cursors",
       gc_phase<CleanupPhase::DeleteBlobs>({run, cursor("a"), cursor("b"), {}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.progress.cursors_are_valid(all_valid), c.valid);
  }
}

TEST(IndexOperationProgress, CursorsVisitedInOrderUntilTheFirstFailure) {
  auto compaction = TextCompactionUploadProgress::try_new(
      PrefixScanProgress{cursor("p"), {}}, {cursor("a"), cursor("b"), cursor("c")}, {0, 1, 1, 1},
      cursor("r"), intent(4));
  ASSERT_TRUE(compaction.has_value());
  const IndexOperationProgress progress = TextBuildProgress{TextBuildStage(
      Phase<TextBuildPhase::AwaitCompactionUpload, TextCompactionUploadProgress>{*compaction})};

  std::string seen;
  EXPECT_TRUE(progress.cursors_are_valid([&](const IndexCursor& c) {
    seen += base::as_string_view(c.bytes());
    return true;
  }));
  EXPECT_EQ(seen, "pabcr");

  seen.clear();
  EXPECT_FALSE(progress.cursors_are_valid([&](const IndexCursor& c) {
    seen += base::as_string_view(c.bytes());
    return c != cursor("b");
  }));
  EXPECT_EQ(seen, "pab");

  // A build upload passes its upper bound, source cursor, completed cursor
  // and artifact key.
  auto upload = TextBuildUploadProgress::try_new(SourceScanProgress{cursor("u"), cursor("s"), {}},
                                                 cursor("t"), {1, 1, 1, 1}, cursor("k"), intent(5));
  ASSERT_TRUE(upload.has_value());
  const IndexOperationProgress awaiting = TextBuildProgress{
      TextBuildStage(Phase<TextBuildPhase::AwaitBuildUpload, TextBuildUploadProgress>{*upload})};
  seen.clear();
  EXPECT_TRUE(awaiting.cursors_are_valid([&](const IndexCursor& c) {
    seen += base::as_string_view(c.bytes());
    return true;
  }));
  EXPECT_EQ(seen, "ustk");
}

const v1::TenantId kTenant{0x0102030405060708, 0x090A0B0C0D0E0F10};

std::vector<std::uint8_t> bytes_of(const base::Bytes& bytes) { return bytes.to_vector(); }

std::vector<std::uint8_t> operation_key(const v1::DataScope& scope) {
  const v1::IndexV2Key key = v1::IndexV2Key::Operation{model::IndexOperationId(testing::uuid(0x22))};
  return bytes_of(v1::Key::data(scope, v1::DataKeyKind(key)).to_bytes());
}

TEST(CompleteCursorIsValid, ScopedAndGlobalKeys) {
  const v1::DataScope tenant = v1::DataScope::tenant(kTenant);
  const v1::DataScope other = v1::DataScope::tenant(v1::TenantId{1, 2});
  const v1::DataScope legacy = v1::DataScope::legacy_unscoped();
  const auto prefix = kTenant.prefix();
  const std::vector<std::uint8_t> marker = bytes_of(v1::Key(v1::GlobalIndexV2Key(v1::GlobalIndexV2Key::StorageMarker{})).to_bytes());
  std::vector<std::uint8_t> marker_with_trailing = marker;
  marker_with_trailing.push_back(0);
  struct Case {
    std::string name;
    v1::DataScope scope;
    std::vector<std::uint8_t> key;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"tenant data key", tenant, operation_key(tenant), true},
      {"tenant id alone", tenant, std::vector<std::uint8_t>(prefix.begin(), prefix.end()), false},
      {"another tenant's key", other, operation_key(tenant), false},
      {"unscoped key in a tenant scope", tenant, operation_key(legacy), false},
      {"shorter than a tenant id", tenant, {0x01, 0x02}, false},
      {"unscoped data key", legacy, operation_key(legacy), true},
      {"tenant key in the unscoped space", legacy, operation_key(tenant), false},
      {"empty key", legacy, {}, false},
      {"17 bytes 0xFE", tenant, std::vector<std::uint8_t>(17, 0xFE), false},
      {"16 bytes 0xFE in a tenant scope", tenant, std::vector<std::uint8_t>(16, 0xFE), false},
      {"storage marker in a tenant scope", tenant, marker, true},
      {"storage marker in the unscoped space", legacy, marker, true},
      {"storage marker with a trailing byte", tenant, marker_with_trailing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(complete_cursor_is_valid(c.scope, c.key), c.valid);
  }

  // The whole progress: a tenant cursor passes, a foreign one fails it.
  const auto scan = [&](std::vector<std::uint8_t> key) -> IndexOperationProgress {
    return SecondaryBuildProgress{SecondaryBuildStage(
        Phase<SecondaryBuildPhase::Scan, SourceScanProgress>{{cursor(operation_key(tenant)), cursor(std::move(key)), {}}})};
  };
  EXPECT_TRUE(operation_cursors_are_valid(tenant, scan(operation_key(tenant))));
  EXPECT_FALSE(operation_cursors_are_valid(tenant, scan(operation_key(legacy))));
}

TEST(PagesLaneCursor, FitsItsPartition) {
  const v1::DataScope tenant = v1::DataScope::tenant(kTenant);
  base::Sha256Digest fingerprint{};
  fingerprint.fill(0xAB);
  base::Sha256Digest other_fingerprint{};
  other_fingerprint.fill(0xCD);
  const auto partition = TextManifestPartitionValidation::try_new(
      fingerprint, model::TextManifestRevision(4), 3, 4, 2, 2);
  ASSERT_TRUE(partition.has_value());
  const model::IndexId id(7);
  const model::IndexGenerationId gen(3);
  const auto key = [&](v1::IndexV2Key k) { return cursor(bytes_of(v1::Key::data(tenant, v1::DataKeyKind(k)).to_bytes())); };
  struct Case {
    std::string name;
    std::optional<IndexCursor> cursor;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"last validated page", key(v1::IndexV2Key::TextManifestPage{id, gen, fingerprint, 1}), true},
      {"page before it", key(v1::IndexV2Key::TextManifestPage{id, gen, fingerprint, 0}), false},
      {"the next page", key(v1::IndexV2Key::TextManifestPage{id, gen, fingerprint, 2}), false},
      {"another partition", key(v1::IndexV2Key::TextManifestPage{id, gen, other_fingerprint, 1}), false},
      {"root of the same partition", key(v1::IndexV2Key::TextManifestRoot{id, gen, fingerprint}), false},
      {"page 4,294,967,295", key(v1::IndexV2Key::TextManifestPage{id, gen, fingerprint, 0xFFFFFFFF}), false},
      {"no cursor", std::nullopt, false},
      {"not a key", cursor("garbage"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pages_lane_cursor_fits_partition(
                  tenant, TextManifestPageValidationProgress::Pages{c.cursor, *partition, {}}),
              c.fits);
  }
}

}  // namespace
}  // namespace quarn::db::index_v2::operation
