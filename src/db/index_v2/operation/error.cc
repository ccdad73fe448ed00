#include "db/index_v2/operation/error.h"

#include <fmt/format.h>

#include "db/encoding/v1/error.h"

namespace quarn::db::index_v2::operation {

std::string IndexOperationModelError::to_string() const {
  switch (kind_) {
    case Kind::OversizedCursor:
      return fmt::format("operation cursor is {} bytes; maximum is {}", actual_, maximum_);
    case Kind::ZeroClaimSequence:
      return "operation claim sequence must be non-zero";
    case Kind::ProgressFamilyMismatch:
      return "operation progress family does not match operation family";
    case Kind::ProgressKindMismatch:
      return "operation progress does not match operation kind";
    case Kind::CompletionKindMismatch:
      return "operation completion outcome does not match operation kind";
    case Kind::CompletionProgressMismatch:
      return "operation completion outcome does not match build progress mode";
    case Kind::IdentityFamilyMismatch:
      return "operation identity does not match operation family";
    case Kind::InvalidBlocker:
      return fmt::format("invalid blocker payload: {}", text_);
    case Kind::InvalidTextBuildUploadProgress:
      return fmt::format("invalid text build upload progress: {}", text_);
    case Kind::InvalidTextManifestValidationProgress:
      return fmt::format("invalid text manifest validation progress: {}", text_);
    case Kind::IllegalExecutionTransition:
      return fmt::format("illegal operation transition from {} using {}", text_, transition_);
  }
  return {};
}

std::string IndexOperationModelError::debug() const {
  using encoding::v1::debug_quoted;
  switch (kind_) {
    case Kind::OversizedCursor:
      return fmt::format("OversizedCursor {{ actual: {}, maximum: {} }}", actual_, maximum_);
    case Kind::ZeroClaimSequence:
      return "ZeroClaimSequence";
    case Kind::ProgressFamilyMismatch:
      return "ProgressFamilyMismatch";
    case Kind::ProgressKindMismatch:
      return "ProgressKindMismatch";
    case Kind::CompletionKindMismatch:
      return "CompletionKindMismatch";
    case Kind::CompletionProgressMismatch:
      return "CompletionProgressMismatch";
    case Kind::IdentityFamilyMismatch:
      return "IdentityFamilyMismatch";
    case Kind::InvalidBlocker:
      return fmt::format("InvalidBlocker({})", debug_quoted(text_));
    case Kind::InvalidTextBuildUploadProgress:
      return fmt::format("InvalidTextBuildUploadProgress({})", debug_quoted(text_));
    case Kind::InvalidTextManifestValidationProgress:
      return fmt::format("InvalidTextManifestValidationProgress({})", debug_quoted(text_));
    case Kind::IllegalExecutionTransition:
      return fmt::format("IllegalExecutionTransition {{ from: {}, transition: {} }}",
                         debug_quoted(text_), debug_quoted(transition_));
  }
  return {};
}

}  // namespace quarn::db::index_v2::operation
