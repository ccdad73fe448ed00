// IndexWorkModelError: the error of every constructor of the work values of
// the text, vector and blob-collection machinery. Callers carry its display
// text inside their own errors.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::db::index_v2::work {

class [[nodiscard]] IndexWorkModelError {
 public:
  // Variants, in their fixed order.
  enum class Kind : std::uint8_t {
    EmptyTenantPartition,
    UnpartitionedVectorMapping,
    OversizedField,
    OversizedCollection,
    InvalidSplitReference,
    InvalidManifestRootCounts,
    EmptyManifestPage,
    NonContiguousManifestPage,
    ManifestPageCountExhausted,
    ManifestRevisionExhausted,
    InvalidManifestSplitLocation,
    InvalidUploadState,
    TextIntentRevisionExhausted,
    InvalidDestinationOwnerKey,
    ZeroGcAttempt,
    GcScanAttemptExhausted,
    ZeroCandidateCount,
  };

  static constexpr std::string_view kTenantPartitionField = "tenant partition";
  static constexpr std::string_view kManifestEntriesField = "manifest entries";

  static IndexWorkModelError empty_tenant_partition() { return {Kind::EmptyTenantPartition}; }
  static IndexWorkModelError unpartitioned_vector_mapping() {
    return {Kind::UnpartitionedVectorMapping};
  }
  // `field` is a static text.
  static IndexWorkModelError oversized_field(std::string_view field, std::uint64_t actual,
                                             std::uint64_t maximum) {
    return {Kind::OversizedField, field, actual, maximum};
  }
  static IndexWorkModelError oversized_collection(std::string_view field, std::uint64_t actual,
                                                  std::uint64_t maximum) {
    return {Kind::OversizedCollection, field, actual, maximum};
  }
  static IndexWorkModelError invalid_split_reference() { return {Kind::InvalidSplitReference}; }
  static IndexWorkModelError invalid_manifest_root_counts(std::uint32_t page_count,
                                                          std::uint64_t split_count) {
    return {Kind::InvalidManifestRootCounts, {}, page_count, split_count};
  }
  static IndexWorkModelError empty_manifest_page() { return {Kind::EmptyManifestPage}; }
  static IndexWorkModelError non_contiguous_manifest_page(std::uint32_t expected,
                                                          std::uint32_t actual) {
    return {Kind::NonContiguousManifestPage, {}, expected, actual};
  }
  static IndexWorkModelError manifest_page_count_exhausted() {
    return {Kind::ManifestPageCountExhausted};
  }
  static IndexWorkModelError manifest_revision_exhausted() {
    return {Kind::ManifestRevisionExhausted};
  }
  static IndexWorkModelError invalid_manifest_split_location(std::uint32_t page,
                                                             std::uint32_t slot) {
    return {Kind::InvalidManifestSplitLocation, {}, page, slot};
  }
  static IndexWorkModelError invalid_upload_state() { return {Kind::InvalidUploadState}; }
  static IndexWorkModelError text_intent_revision_exhausted() {
    return {Kind::TextIntentRevisionExhausted};
  }
  static IndexWorkModelError invalid_destination_owner_key() {
    return {Kind::InvalidDestinationOwnerKey};
  }
  static IndexWorkModelError zero_gc_attempt() { return {Kind::ZeroGcAttempt}; }
  static IndexWorkModelError gc_scan_attempt_exhausted() { return {Kind::GcScanAttemptExhausted}; }
  static IndexWorkModelError zero_candidate_count() { return {Kind::ZeroCandidateCount}; }

  Kind kind() const { return kind_; }
  // `field` of OversizedField and OversizedCollection.
  std::string_view field() const { return field_; }
  // The two numbers of the variants with data, in declaration order:
  // actual/maximum, page_count/split_count, expected/actual, page/slot.
  std::uint64_t first() const { return first_; }
  std::uint64_t second() const { return second_; }

  // E.g. "manifest page 3 does not follow expected page 2".
  std::string to_string() const;
  // E.g. NonContiguousManifestPage { expected: 2, actual: 3 }.
  std::string debug() const;

  friend bool operator==(const IndexWorkModelError&, const IndexWorkModelError&) = default;

 private:
  IndexWorkModelError(Kind kind, std::string_view field = {}, std::uint64_t first = 0,
                      std::uint64_t second = 0)
      : kind_(kind), field_(field), first_(first), second_(second) {}

  Kind kind_;
  std::string_view field_;
  std::uint64_t first_;
  std::uint64_t second_;
};

}  // namespace quarn::db::index_v2::work
