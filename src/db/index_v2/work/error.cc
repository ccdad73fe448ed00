#include "db/index_v2/work/error.h"

#include <fmt/format.h>

#include "base/debug_quote.h"

namespace quarn::db::index_v2::work {

std::string IndexWorkModelError::to_string() const {
  switch (kind_) {
    case Kind::EmptyTenantPartition:
      return "tenant partition value must not be empty";
    case Kind::UnpartitionedVectorMapping:
      return "a vector partition mapping requires a tenant-value partition";
    case Kind::OversizedField:
      return fmt::format("field {} is {} bytes; maximum is {}", field_, first_, second_);
    case Kind::OversizedCollection:
      return fmt::format("collection {} has {} items; maximum is {}", field_, first_, second_);
    case Kind::InvalidSplitReference:
      return "invalid split reference size/offset relationship";
    case Kind::InvalidManifestRootCounts:
      return fmt::format("manifest root page count {} disagrees with split count {}", first_,
                         second_);
    case Kind::EmptyManifestPage:
      return "manifest page must contain at least one split";
    case Kind::NonContiguousManifestPage:
      return fmt::format("manifest page {} does not follow expected page {}", second_, first_);
    case Kind::ManifestPageCountExhausted:
      return "text manifest page count is exhausted";
    case Kind::ManifestRevisionExhausted:
      return "text manifest revision is exhausted";
    case Kind::InvalidManifestSplitLocation:
      return fmt::format("manifest split location page {} or slot {} is out of bounds", first_,
                         second_);
    case Kind::InvalidUploadState:
      return "upload phase, owner, attachment, and work state disagree";
    case Kind::TextIntentRevisionExhausted:
      return "text upload intent revision is exhausted";
    case Kind::InvalidDestinationOwnerKey:
      return "destination owner logical key is not a bounded logical V2 key";
    case Kind::ZeroGcAttempt:
      return "GC attempt must be non-zero";
    case Kind::GcScanAttemptExhausted:
      return "GC scan attempt is exhausted";
    case Kind::ZeroCandidateCount:
      return "GC candidate count must be non-zero";
  }
  return {};
}

std::string IndexWorkModelError::debug() const {
  switch (kind_) {
    case Kind::EmptyTenantPartition:
      return "EmptyTenantPartition";
    case Kind::UnpartitionedVectorMapping:
      return "UnpartitionedVectorMapping";
    case Kind::OversizedField:
      return fmt::format("OversizedField {{ field: {}, actual: {}, maximum: {} }}",
                         base::debug_quoted(field_), first_, second_);
    case Kind::OversizedCollection:
      return fmt::format("OversizedCollection {{ field: {}, actual: {}, maximum: {} }}",
                         base::debug_quoted(field_), first_, second_);
    case Kind::InvalidSplitReference:
      return "InvalidSplitReference";
    case Kind::InvalidManifestRootCounts:
      return fmt::format("InvalidManifestRootCounts {{ page_count: {}, split_count: {} }}",
                         first_, second_);
    case Kind::EmptyManifestPage:
      return "EmptyManifestPage";
    case Kind::NonContiguousManifestPage:
      return fmt::format("NonContiguousManifestPage {{ expected: {}, actual: {} }}", first_,
                         second_);
    case Kind::ManifestPageCountExhausted:
      return "ManifestPageCountExhausted";
    case Kind::ManifestRevisionExhausted:
      return "ManifestRevisionExhausted";
    case Kind::InvalidManifestSplitLocation:
      return fmt::format("InvalidManifestSplitLocation {{ page: {}, slot: {} }}", first_,
                         second_);
    case Kind::InvalidUploadState:
      return "InvalidUploadState";
    case Kind::TextIntentRevisionExhausted:
      return "TextIntentRevisionExhausted";
    case Kind::InvalidDestinationOwnerKey:
      return "InvalidDestinationOwnerKey";
    case Kind::ZeroGcAttempt:
      return "ZeroGcAttempt";
    case Kind::GcScanAttemptExhausted:
      return "GcScanAttemptExhausted";
    case Kind::ZeroCandidateCount:
      return "ZeroCandidateCount";
  }
  return {};
}

}  // namespace quarn::db::index_v2::work
