// The manifest of one text generation and partition: a root row with the
// page and split counts and numbered pages of 1 to 65,535 splits each.
//
// A root keeps page_count <= split_count <= page_count * 65,535, with both 0
// or neither; a new page advances it through append_page, which raises the
// revision by one.
//
// Thread-safety: plain immutable values.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "db/index_v2/model/ids.h"
#include "db/index_v2/work/error.h"
#include "db/index_v2/work/partition.h"

namespace quarn::db::index_v2::work {

inline constexpr std::uint32_t kMaxSplitsPerPage = 65535;

class TextManifestRootValue {
 public:
  // InvalidManifestRootCounts when the counts break the invariant; the
  // revision is not examined.
  static std::expected<TextManifestRootValue, IndexWorkModelError> try_new(
      model::IndexId index_id, model::IndexGenerationId generation, TextPartition partition,
      model::TextManifestRevision revision, std::uint32_t page_count, std::uint64_t split_count);

  // The root after page `page` with `splits` splits is added; this root is
  // unchanged. Refuses a page other than the next one, an exhausted page
  // count or revision, and counts that break the invariant (0 splits always).
  std::expected<TextManifestRootValue, IndexWorkModelError> append_page(
      std::uint32_t page, std::uint32_t splits) const;

  model::IndexId index_id() const { return index_id_; }
  model::IndexGenerationId generation() const { return generation_; }
  const TextPartition& partition() const { return partition_; }
  model::TextManifestRevision revision() const { return revision_; }
  std::uint32_t page_count() const { return page_count_; }
  std::uint64_t split_count() const { return split_count_; }

  friend bool operator==(const TextManifestRootValue&, const TextManifestRootValue&) = default;

 private:
  TextManifestRootValue(model::IndexId index_id, model::IndexGenerationId generation,
                        TextPartition partition, model::TextManifestRevision revision,
                        std::uint32_t page_count, std::uint64_t split_count)
      : index_id_(index_id),
        generation_(generation),
        partition_(std::move(partition)),
        revision_(revision),
        page_count_(page_count),
        split_count_(split_count) {}

  model::IndexId index_id_;
  model::IndexGenerationId generation_;
  TextPartition partition_;
  model::TextManifestRevision revision_;
  std::uint32_t page_count_;
  std::uint64_t split_count_;
};

class TextManifestPageValue {
 public:
  // EmptyManifestPage for no split, OversizedCollection above 65,535. The
  // page number is not compared with any root here.
  static std::expected<TextManifestPageValue, IndexWorkModelError> try_new(
      model::IndexId index_id, model::IndexGenerationId generation, TextPartition partition,
      std::uint32_t page, std::vector<SplitRef> splits);

  model::IndexId index_id() const { return index_id_; }
  model::IndexGenerationId generation() const { return generation_; }
  const TextPartition& partition() const { return partition_; }
  std::uint32_t page() const { return page_; }
  const std::vector<SplitRef>& splits() const { return splits_; }

  friend bool operator==(const TextManifestPageValue&, const TextManifestPageValue&) = default;

 private:
  TextManifestPageValue(model::IndexId index_id, model::IndexGenerationId generation,
                        TextPartition partition, std::uint32_t page, std::vector<SplitRef> splits)
      : index_id_(index_id),
        generation_(generation),
        partition_(std::move(partition)),
        page_(page),
        splits_(std::move(splits)) {}

  model::IndexId index_id_;
  model::IndexGenerationId generation_;
  TextPartition partition_;
  std::uint32_t page_;
  std::vector<SplitRef> splits_;
};

// One split of a manifest: its page and its slot on the page.
class ManifestSplitLocation {
 public:
  // InvalidManifestSplitLocation unless page < 4,294,967,295 and
  // slot < 65,535.
  static std::expected<ManifestSplitLocation, IndexWorkModelError> try_new(std::uint32_t page,
                                                                           std::uint32_t slot);

  std::uint32_t page() const { return page_; }
  std::uint32_t slot() const { return slot_; }

  friend bool operator==(const ManifestSplitLocation&, const ManifestSplitLocation&) = default;

 private:
  ManifestSplitLocation(std::uint32_t page, std::uint32_t slot) : page_(page), slot_(slot) {}
  std::uint32_t page_;
  std::uint32_t slot_;
};

}  // namespace quarn::db::index_v2::work
