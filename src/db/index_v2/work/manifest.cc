#include "db/index_v2/work/manifest.h"

#include <limits>

namespace quarn::db::index_v2::work {
namespace {

// page_count <= split_count <= page_count * 65,535; the product cannot
// overflow 64 bits.
bool counts_agree(std::uint32_t page_count, std::uint64_t split_count) {
  return page_count <= split_count &&
         split_count <= static_cast<std::uint64_t>(page_count) * kMaxSplitsPerPage;
}

}  // namespace

std::expected<TextManifestRootValue, IndexWorkModelError> TextManifestRootValue::try_new(
    model::IndexId index_id, model::IndexGenerationId generation, TextPartition partition,
    model::TextManifestRevision revision, std::uint32_t page_count, std::uint64_t split_count) {
  // counts_agree also refuses exactly one of the two being 0.
  if (!counts_agree(page_count, split_count)) {
    return std::unexpected(IndexWorkModelError::invalid_manifest_root_counts(page_count, split_count));
  }
  return TextManifestRootValue(index_id, generation, std::move(partition), revision, page_count,
                               split_count);
}

std::expected<TextManifestRootValue, IndexWorkModelError> TextManifestRootValue::append_page(
    std::uint32_t page, std::uint32_t splits) const {
  if (page != page_count_) {
    return std::unexpected(IndexWorkModelError::non_contiguous_manifest_page(page_count_, page));
  }
  if (page == std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(IndexWorkModelError::manifest_page_count_exhausted());
  }
  if (revision_.value() == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(IndexWorkModelError::manifest_revision_exhausted());
  }
  const std::uint32_t new_page_count = page + 1;
  // split_count_ is at most 2^32 * 65,535, so adding a u32 cannot overflow.
  const std::uint64_t new_split_count = split_count_ + splits;
  // The new page must itself hold 1 to 65,535 splits: the counts alone let
  // a root with spare splits take an empty or overfull page.
  if (splits == 0 || splits > kMaxSplitsPerPage || !counts_agree(new_page_count, new_split_count)) {
    return std::unexpected(
        IndexWorkModelError::invalid_manifest_root_counts(new_page_count, new_split_count));
  }
  return TextManifestRootValue(index_id_, generation_, partition_,
                               model::TextManifestRevision(revision_.value() + 1), new_page_count,
                               new_split_count);
}

std::expected<TextManifestPageValue, IndexWorkModelError> TextManifestPageValue::try_new(
    model::IndexId index_id, model::IndexGenerationId generation, TextPartition partition,
    std::uint32_t page, std::vector<SplitRef> splits) {
  if (splits.empty()) return std::unexpected(IndexWorkModelError::empty_manifest_page());
  if (splits.size() > kMaxSplitsPerPage) {
    return std::unexpected(IndexWorkModelError::oversized_collection(
        IndexWorkModelError::kManifestEntriesField, splits.size(), kMaxSplitsPerPage));
  }
  return TextManifestPageValue(index_id, generation, std::move(partition), page,
                               std::move(splits));
}

std::expected<ManifestSplitLocation, IndexWorkModelError> ManifestSplitLocation::try_new(
    std::uint32_t page, std::uint32_t slot) {
  if (page == std::numeric_limits<std::uint32_t>::max() || slot >= kMaxSplitsPerPage) {
    return std::unexpected(IndexWorkModelError::invalid_manifest_split_location(page, slot));
  }
  return ManifestSplitLocation(page, slot);
}

}  // namespace quarn::db::index_v2::work
