// What the graph mutation operators need of the writer's id allocators: node
// ids one at a time and edge ids in consecutive batches, unique across the
// whole database and across restarts of the writer.
//
// Thread-safety: implementations are safe for concurrent access.
#pragma once

#include <cstdint>
#include <expected>

#include "db/error.h"

namespace quarn::db::execution {

// The half-open id range start..end.
struct IdRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const { return end - start; }
  bool empty() const { return start == end; }
  friend bool operator==(const IdRange&, const IdRange&) = default;
};

class NodeIdSource {
 public:
  virtual ~NodeIdSource() = default;
  // One new node id.
  virtual std::expected<std::uint64_t, QuarnDbError> allocate() = 0;
};

class EdgeIdSource {
 public:
  virtual ~EdgeIdSource() = default;
  // `count` consecutive new edge ids; the empty range 0..0 for a count of 0.
  virtual std::expected<IdRange, QuarnDbError> allocate_batch(std::uint64_t count) = 0;
};

}  // namespace quarn::db::execution
