#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/index_v2/operation/kinds.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::operation {
namespace {

using quarn::testing_support::error_of;
using E = IndexOperationModelError;

TEST(IndexOperationModelError, DisplayAndDebug) {
  struct Case {
    E error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {E::oversized_cursor(1048577, 1048576),
       "operation cursor is 1048577 bytes; maximum is 1048576",
       "OversizedCursor { actual: 1048577, maximum: 1048576 }"},
      {E::zero_claim_sequence(), "operation claim sequence must be non-zero", "ZeroClaimSequence"},
      {E::progress_family_mismatch(), "operation progress family does not match operation family",
       "ProgressFamilyMismatch"},
      {E::progress_kind_mismatch(), "operation progress does not match operation kind",
       "ProgressKindMismatch"},
      {E::completion_kind_mismatch(), "operation completion outcome does not match operation kind",
       "CompletionKindMismatch"},
      {E::completion_progress_mismatch(),
       "operation completion outcome does not match build progress mode",
       "CompletionProgressMismatch"},
      {E::identity_family_mismatch(), "operation identity does not match operation family",
       "IdentityFamilyMismatch"},
      {E::invalid_blocker("missing retry time"), "invalid blocker payload: missing retry time",
       R"(InvalidBlocker("missing retry time"))"},
      {E::invalid_text_build_upload_progress("no splits"),
       "invalid text build upload progress: no splits",
       R"(InvalidTextBuildUploadProgress("no splits"))"},
      {E::invalid_text_manifest_validation_progress("page \"3\""),
       "invalid text manifest validation progress: page \"3\"",
       R"(InvalidTextManifestValidationProgress("page \"3\""))"},
      {E::illegal_execution_transition("completed", "begin_abort"),
       "illegal operation transition from completed using begin_abort",
       R"(IllegalExecutionTransition { from: "completed", transition: "begin_abort" })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(IndexCursor, AtMostOneMebibyte) {
  const std::vector<std::uint8_t> limit(1048576, 0xAB);
  const auto cursor = IndexCursor::try_new(limit);
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->bytes().size(), 1048576u);

  const std::vector<std::uint8_t> over(1048577, 0xAB);
  const E error = error_of(IndexCursor::try_new(over));
  EXPECT_EQ(error.kind(), E::Kind::OversizedCursor);
  EXPECT_EQ(error.actual(), 1048577u);
  EXPECT_EQ(error.maximum(), 1048576u);
}

TEST(IndexCursor, OrdersAsByteStrings) {
  const auto cursor = [](std::vector<std::uint8_t> bytes) { return *IndexCursor::try_new(bytes); };
  // Ascending: empty first, a proper prefix before its extensions, bytes
  // compared unsigned.
  const std::vector<IndexCursor> ascending = {
      cursor({}),           cursor({0x00}),       cursor({0x00, 0x00}), cursor({0x01}),
      cursor({0x01, 0xFF}), cursor({0x7F, 0x00}), cursor({0x80}),       cursor({0xFF}),
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(::testing::Message() << i << " vs " << j);
      EXPECT_EQ(ascending[i] < ascending[j], i < j);
      EXPECT_EQ(ascending[i] == ascending[j], i == j);
    }
  }
}

}  // namespace
}  // namespace quarn::db::index_v2::operation
