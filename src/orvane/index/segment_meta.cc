#include "orvane/index/segment_meta.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/program_fault.h"

namespace orvane {

SegmentMetaInventory::SegmentMetaInventory() : state_(std::make_shared<State>()) {}

SegmentMeta SegmentMetaInventory::new_segment_meta(InnerSegmentMeta meta) const {
  auto tracked = std::make_shared<const InnerSegmentMeta>(std::move(meta));
  std::lock_guard lock(state_->mutex);
  // Dead entries go whenever the list has doubled since the last sweep, so
  // it stays within twice the live set at a constant cost per registration.
  if (state_->metas.size() >= state_->sweep_at) {
    std::erase_if(state_->metas, [](const auto& entry) { return entry.expired(); });
    state_->sweep_at = std::max<std::size_t>(16, 2 * state_->metas.size());
  }
  state_->metas.push_back(tracked);
  return SegmentMeta(std::move(tracked), *this);
}

std::vector<SegmentMeta> SegmentMetaInventory::all() const {
  std::vector<SegmentMeta> live;
  std::lock_guard lock(state_->mutex);
  for (const auto& entry : state_->metas) {
    if (auto meta = entry.lock()) live.push_back(SegmentMeta(std::move(meta), *this));
  }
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
