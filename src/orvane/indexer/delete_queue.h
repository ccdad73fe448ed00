// The queue of pending deletes of an index writer.
//
// A delete is compiled into a `Weight` and pushed with its opstamp; it
// touches no segment then. Many readers follow the queue independently,
// each through its own `DeleteCursor`: every indexing worker and every
// segment entry. Pushed operations wait in a pending list; only when a
// cursor has read everything before it are they moved, all at once, into a
// new immutable `Block` linked after the last one, so one block serves every
// cursor. The queue keeps only a weak reference to its last block: blocks
// that every cursor has passed are freed.
//
// Locks: the queue's lock guards the pending list and the last block; each
// block's link has its own lock. A link's lock may be taken before the
// queue's, never the other way round.
//
// Thread-safety: `DeleteQueue` is safe for concurrent access; a cursor is
// thread-compatible (one thread at a time), and cursors on several threads
// may read the same blocks at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <variant>
#include <vector>

#include "orvane/query/weight.h"

namespace orvane {

struct DeleteOperation {
  std::uint64_t opstamp = 0;
  // Compiled without scores.
  std::unique_ptr<Weight> target;
};

class DeleteCursor;
struct DeleteBlock;

class DeleteQueue {
 public:
  // An empty queue; copies share it.
  DeleteQueue();

  // Appends `operation` to the pending list; builds no block.
  void push(DeleteOperation operation);
  // A cursor after every operation already moved into a block: operations
  // still pending, and all later ones, lie ahead of it.
  DeleteCursor cursor() const;

 private:
  friend struct DeleteBlock;
  struct Inner;
  explicit DeleteQueue(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<DeleteBlock> last_block() const;
  // Moves the pending operations into a new last block; null when none wait.
  std::shared_ptr<DeleteBlock> flush() const;

  std::shared_ptr<Inner> inner_;
};

class DeleteCursor {
 public:
  // True iff an operation is available at the cursor, after moving onto the
  // next block if this one is read through.
  bool load_block_if_required();
  // The operation at the cursor, null at the end of the queue. Valid while
  // the cursor stays on it.
  const DeleteOperation* current_operation();
  // Moves one operation forward, if one is available.
  void step();
  // Steps over every operation whose opstamp is below `target_opstamp`.
  void skip_to(std::uint64_t target_opstamp);

 private:
  friend class DeleteQueue;
  DeleteCursor(std::shared_ptr<DeleteBlock> block, std::size_t pos) : block_(std::move(block)), pos_(pos) {}

  std::shared_ptr<DeleteBlock> block_;
  std::size_t pos_;
};

}  // namespace orvane
