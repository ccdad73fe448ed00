// The in-memory state of one read handle, as the read engine sees it.
//
// A handle (the writer's state view, the read-only reader's checkpoint
// state) lends the `Reader` a `DbStateReader` for one read. The view is a
// snapshot: the handle fills it from shared references taken under its own
// lock, and the `Reader` copies the shared references it needs (memtables,
// trees), so what a read or a returned iterator sees stays consistent while
// writers go on.
//
// Thread-safety: an implementation answers from an immutable snapshot; the
// three accessors are safe for concurrent access.
#pragma once

#include <deque>
#include <memory>

#include "voreldb/manifest/manifest.h"
#include "voreldb/memtable/memtable.h"

namespace voreldb {

using ImmutableMemtableQueue = std::deque<std::shared_ptr<ImmutableMemtable>>;

class DbStateReader {
 public:
  virtual ~DbStateReader() = default;

  // The mutable memtable (another shared handle on its table).
  virtual std::shared_ptr<KVTable> memtable() const = 0;
  // The frozen memtables, newest first (a freeze pushes at the front).
  // The reference stays valid while the view lives.
  virtual const ImmutableMemtableQueue& imm_memtable() const = 0;
  // The manifest core: the root tree and the key-prefix segments with their
  // trees. The reference stays valid while the view lives.
  virtual const ManifestCore& core() const = 0;
};

}  // namespace voreldb
