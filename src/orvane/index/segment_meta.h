// Segment records and the registry of the segment metas in use.
//
// Every file of a segment is named by the segment id's file-name form and a
// suffix telling which component it holds (`SegmentFileKind`); the delete
// file also carries the delete opstamp, so each new delete set is a new
// file. A `SegmentMeta` is a shared, immutable handle to an
// `InnerSegmentMeta` registered in its index's `SegmentMetaInventory`;
// changing the count or the deletes registers a new meta with the same id.
// The inventory keeps weak references only: a meta leaves it when its last
// handle goes, and while it is listed its files count as in use.
//
// Thread-safety: SegmentMeta is immutable; the inventory guards itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/common/weak_inventory.h"
#include "orvane/index/segment_id.h"

namespace orvane {

enum class SegmentFileKind : std::uint8_t { Postings, Positions, FastFields, FieldNorms, Terms, Store, Deletes };

inline constexpr std::array<SegmentFileKind, 7> kAllSegmentFileKinds = {
    SegmentFileKind::Postings, SegmentFileKind::Positions, SegmentFileKind::FastFields, SegmentFileKind::FieldNorms,
    SegmentFileKind::Terms,    SegmentFileKind::Store,     SegmentFileKind::Deletes};

struct DeleteMeta {
  std::uint32_t num_deleted_docs = 0;
  std::uint64_t opstamp = 0;
  friend bool operator==(const DeleteMeta&, const DeleteMeta&) = default;
};

struct InnerSegmentMeta {
  SegmentId segment_id;
  std::uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
  friend bool operator==(const InnerSegmentMeta&, const InnerSegmentMeta&) = default;
};

class SegmentMeta;

class SegmentMetaInventory {
 public:
  // A new, empty inventory; copies share it.
  SegmentMetaInventory();
  // Registers the record and returns its shared handle.
  SegmentMeta new_segment_meta(InnerSegmentMeta meta) const;
  // Every meta still held somewhere, in registration order.
  std::vector<SegmentMeta> all() const;

  friend bool operator==(const SegmentMetaInventory&, const SegmentMetaInventory&) = default;

 private:
  WeakInventory<const InnerSegmentMeta> metas_;
};

class SegmentMeta {
 public:
  const SegmentId& id() const { return tracked_->segment_id; }
  std::uint32_t max_doc() const { return tracked_->max_doc; }
  std::uint32_t num_deleted_docs() const { return tracked_->deletes ? tracked_->deletes->num_deleted_docs : 0; }
  std::uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  std::optional<std::uint64_t> delete_opstamp() const {
    return tracked_->deletes ? std::optional(tracked_->deletes->opstamp) : std::nullopt;
  }
  bool has_deletes() const { return num_deleted_docs() > 0; }
  const InnerSegmentMeta& inner() const { return *tracked_; }

  // The id's file-name form and the kind's suffix (".{opstamp}.del" for
  // deletes, opstamp 0 without delete information).
  std::string relative_path(SegmentFileKind kind) const;
  // The seven component paths, in kind order.
  std::vector<std::string> list_files() const;

  // The meta of the finished segment: same id, `max_doc` documents, no
  // deletes. A meta that already has a count or deletes is a program fault.
  SegmentMeta with_max_doc(std::uint32_t max_doc) const;
  // The meta after deletes were applied. More deleted documents than
  // documents is a program fault.
  SegmentMeta with_delete_meta(std::uint32_t num_deleted_docs, std::uint64_t opstamp) const;

 private:
  friend class SegmentMetaInventory;
  SegmentMeta(std::shared_ptr<const InnerSegmentMeta> tracked, SegmentMetaInventory inventory)
      : tracked_(std::move(tracked)), inventory_(std::move(inventory)) {}

  std::shared_ptr<const InnerSegmentMeta> tracked_;
  SegmentMetaInventory inventory_;
};

}  // namespace orvane
