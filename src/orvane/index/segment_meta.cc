#include "orvane/index/segment_meta.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/program_fault.h"

namespace orvane {

SegmentMetaInventory::SegmentMetaInventory() = default;

SegmentMeta SegmentMetaInventory::new_segment_meta(InnerSegmentMeta meta) const {
  return SegmentMeta(metas_.track(std::move(meta)), *this);
}

std::vector<SegmentMeta> SegmentMetaInventory::all() const {
  std::vector<SegmentMeta> live;
  for (auto& meta : metas_.list()) live.push_back(SegmentMeta(std::move(meta), *this));
  return live;
}

std::string SegmentMeta::relative_path(SegmentFileKind kind) const {
  std::string path = id().uuid_string();
  switch (kind) {
    case SegmentFileKind::Postings: return path + ".idx";
    case SegmentFileKind::Positions: return path + ".pos";
    case SegmentFileKind::FastFields: return path + ".fast";
    case SegmentFileKind::FieldNorms: return path + ".fieldnorm";
    case SegmentFileKind::Terms: return path + ".term";
    case SegmentFileKind::Store: return path + ".store";
    case SegmentFileKind::Deletes: return fmt::format("{}.{}.del", path, delete_opstamp().value_or(0));
  }
  quarn::base::program_fault("unknown segment file kind");
}

std::vector<std::string> SegmentMeta::list_files() const {
  std::vector<std::string> files;
  files.reserve(kAllSegmentFileKinds.size());
  for (SegmentFileKind kind : kAllSegmentFileKinds) files.push_back(relative_path(kind));
  return files;
}

SegmentMeta SegmentMeta::with_max_doc(std::uint32_t max_doc) const {
  if (tracked_->max_doc != 0) {
    quarn::base::program_fault(fmt::format("assertion `left == right` failed\n  left: {}\n right: 0", tracked_->max_doc));
  }
  if (tracked_->deletes) quarn::base::program_fault("assertion failed: self.tracked.deletes.is_none()");
  return inventory_.new_segment_meta(InnerSegmentMeta{id(), max_doc, std::nullopt});
}

SegmentMeta SegmentMeta::with_delete_meta(std::uint32_t num_deleted_docs, std::uint64_t opstamp) const {
  if (num_deleted_docs > max_doc()) {
    quarn::base::program_fault("There cannot be more deleted docs than there are docs.");
  }
  return inventory_.new_segment_meta(InnerSegmentMeta{id(), max_doc(), DeleteMeta{num_deleted_docs, opstamp}});
}

}  // namespace orvane
