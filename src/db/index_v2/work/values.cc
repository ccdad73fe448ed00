#include "db/index_v2/work/values.h"

#include <limits>

namespace quarn::db::index_v2::work {

std::expected<GcScanAttempt, IndexWorkModelError> GcScanAttempt::try_new(std::uint64_t value) {
  if (value == 0) return std::unexpected(IndexWorkModelError::zero_gc_attempt());
  return GcScanAttempt(value);
}

std::expected<GcScanAttempt, IndexWorkModelError> GcScanAttempt::next() const {
  if (value_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(IndexWorkModelError::gc_scan_attempt_exhausted());
  }
  return GcScanAttempt(value_ + 1);
}

std::expected<BlobGcRunRootValue, IndexWorkModelError> BlobGcRunRootValue::try_new(
    model::BlobGcRunId run_id, BlobGcRunOwner owner, model::BlobGcRunRevision revision,
    std::uint32_t retry_attempt, std::optional<std::uint64_t> retry_deadline, BlobGcPhase phase,
    std::uint32_t candidate_count) {
  if (candidate_count == 0) return std::unexpected(IndexWorkModelError::zero_candidate_count());
  return BlobGcRunRootValue(run_id, std::move(owner), revision, retry_attempt, retry_deadline,
                            std::move(phase), candidate_count);
}

}  // namespace quarn::db::index_v2::work
