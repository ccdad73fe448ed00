// IndexOperationModelError: the error of every constructor and transition
// of index operations and their progress, and of IndexCursor::try_new.
//
// Value decoders report it as an encoding error carrying the display text;
// the index worker reports it as catalog corruption.
//
// Thread-safety: a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::db::index_v2::operation {

class [[nodiscard]] IndexOperationModelError {
 public:
  // Variants, in their fixed order.
  enum class Kind : std::uint8_t {
    OversizedCursor,
    ZeroClaimSequence,
    ProgressFamilyMismatch,
    ProgressKindMismatch,
    CompletionKindMismatch,
    CompletionProgressMismatch,
    IdentityFamilyMismatch,
    InvalidBlocker,
    InvalidTextBuildUploadProgress,
    InvalidTextManifestValidationProgress,
    IllegalExecutionTransition,
  };

  static IndexOperationModelError oversized_cursor(std::size_t actual, std::size_t maximum) {
    return {Kind::OversizedCursor, {}, {}, actual, maximum};
  }
  static IndexOperationModelError zero_claim_sequence() { return {Kind::ZeroClaimSequence}; }
  static IndexOperationModelError progress_family_mismatch() {
    return {Kind::ProgressFamilyMismatch};
  }
  static IndexOperationModelError progress_kind_mismatch() { return {Kind::ProgressKindMismatch}; }
  static IndexOperationModelError completion_kind_mismatch() {
    return {Kind::CompletionKindMismatch};
  }
  static IndexOperationModelError completion_progress_mismatch() {
    return {Kind::CompletionProgressMismatch};
  }
  static IndexOperationModelError identity_family_mismatch() {
    return {Kind::IdentityFamilyMismatch};
  }
  // `reason` is a static text.
  static IndexOperationModelError invalid_blocker(std::string_view reason) {
    return {Kind::InvalidBlocker, reason};
  }
  static IndexOperationModelError invalid_text_build_upload_progress(std::string_view reason) {
    return {Kind::InvalidTextBuildUploadProgress, reason};
  }
  static IndexOperationModelError invalid_text_manifest_validation_progress(
      std::string_view reason) {
    return {Kind::InvalidTextManifestValidationProgress, reason};
  }
  // `from` is a state name, `transition` a transition name.
  static IndexOperationModelError illegal_execution_transition(std::string_view from,
                                                               std::string_view transition) {
    return {Kind::IllegalExecutionTransition, from, transition};
  }

  Kind kind() const { return kind_; }
  // The reason of the three Invalid... variants, `from` of
  // IllegalExecutionTransition.
  std::string_view text() const { return text_; }
  // `transition` of IllegalExecutionTransition.
  std::string_view transition() const { return transition_; }
  // OversizedCursor only.
  std::size_t actual() const { return actual_; }
  std::size_t maximum() const { return maximum_; }

  // E.g. "operation cursor is 1048577 bytes; maximum is 1048576".
  std::string to_string() const;
  // E.g. OversizedCursor { actual: 1048577, maximum: 1048576 },
  // InvalidBlocker("..."), ZeroClaimSequence.
  std::string debug() const;

  friend bool operator==(const IndexOperationModelError&,
                         const IndexOperationModelError&) = default;

 private:
  IndexOperationModelError(Kind kind, std::string_view text = {}, std::string_view transition = {},
                           std::size_t actual = 0, std::size_t maximum = 0)
      : kind_(kind), text_(text), transition_(transition), actual_(actual), maximum_(maximum) {}

  Kind kind_;
  std::string_view text_;
  std::string_view transition_;
  std::size_t actual_;
  std::size_t maximum_;
};

}  // namespace quarn::db::index_v2::operation
