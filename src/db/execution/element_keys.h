// Keys of element rows: the family prefixes, the bound keys of id ranges,
// the physical keys of planned key-value reads and the parsing of scanned
// keys back into ids.
//
// Every element has one row whose presence proves it exists: a node its
// property row (family 0x02), an edge its endpoints row (family 0x04). The
// logical key is the family byte then the id as 8 big-endian bytes, so key
// order within a family is id order. Logical keys carry no tenant prefix;
// the raw reads of the execution context add and strip it.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "base/bytes.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/execution/value.h"
#include "planner/exec/kv_read.h"

namespace quarn::db::execution {

// [0x02] for nodes, [0x04] for edges.
base::Bytes element_prefix(planner::ElementKeyspace kind);
// [0x03] for nodes, [0x05] for edges: the exclusive end of a whole family.
base::Bytes element_prefix_end(planner::ElementKeyspace kind);
// The family byte followed by the 8 bytes as they are.
base::Bytes element_bound_key(planner::ElementKeyspace kind, const planner::KvKeyBytes& bytes);

// The logical [start, end) of a scan between two bounds: an unbounded side
// reaches the edge of the family; a trailing 0xFF moves a bound past the
// 9-byte key of its id.
std::pair<base::Bytes, base::Bytes> element_range_bounds(planner::ElementKeyspace kind,
                                                         const planner::KvKeyBound& start,
                                                         const planner::KvKeyBound& end);

struct PhysicalElementKey {
  std::uint64_t id;
  planner::ElementKeyspace keyspace;
  // The element row's key under the scope, tenant prefix included.
  base::Bytes key;
};
PhysicalElementKey physical_element_key(const encoding::v1::DataScope& scope, const planner::KvKey& key);

// The id of a logical element key of `kind`; none for a key that does not
// parse or is of another kind.
std::optional<std::uint64_t> parse_element_id(planner::ElementKeyspace kind, base::ByteView key);

// The element a keyspace's rows stand on.
ElementRef element_ref(planner::ElementKeyspace kind, std::uint64_t id);

// The row of a vector search hit on `element`: its one virtual property
// "$distance" holds the distance widened to F64.
ExecutionRow search_row(ElementRef element, float distance);

}  // namespace quarn::db::execution
