// Builds a small stored graph for db tests: every row that creating its
// nodes and edges leaves behind, put in one write batch (or one open
// transaction), so tests read the same rows the writers would.
//
// Rows of a node: its property row ("$label" first, then its properties)
// and its id in the "$label" equality row of its label. Rows of an edge:
// its property row ("$label" first), its endpoints row, its id in the pair
// row (source, target), the target in the source's outgoing adjacency set
// and the source in the target's incoming one, the neighbours in the Out
// and In label-neighbour rows of its label, and its id in the edge-label
// row. Id-set rows accumulate over all nodes and edges; nothing checks that
// an edge's endpoints were added as nodes.
//
// Thread-compatible.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/property/property_value.h"
#include "db/encoding/v1/values/graph_values.h"
#include "db/encoding/v1/values/id_set.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/batch_write.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/public_error.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::execution::testing {

class GraphWriter {
 public:
  explicit GraphWriter(encoding::v1::DataScope scope = encoding::v1::DataScope::legacy_unscoped())
      : scope_(scope) {}

  GraphWriter& node(std::uint64_t id, std::string label, std::vector<encoding::v1::Property> properties = {});
  GraphWriter& edge(std::uint64_t id, std::uint64_t source, std::uint64_t target, std::string label,
                    std::vector<encoding::v1::Property> properties = {});

  // Every row as (physical key, value), in key order.
  std::vector<std::pair<base::Bytes, base::Bytes>> rows() const;
  voreldb::WriteBatch batch() const;
  // One committed batch; `await_durable` waits until the object store has it.
  std::expected<void, voreldb::Error> write(voreldb::Db& db, bool await_durable = false) const;
  // Puts every row into an open transaction, uncommitted.
  std::expected<void, voreldb::Error> put_into(const voreldb::DbTransaction& tx) const;

  const encoding::v1::DataScope& scope() const { return scope_; }

  // Physical keys of single rows, under this writer's scope.
  base::Bytes node_key(std::uint64_t node) const;
  base::Bytes edge_property_key(std::uint64_t edge) const;
  base::Bytes endpoints_key(std::uint64_t edge) const;
  base::Bytes adjacency_key(std::uint64_t node) const;
  base::Bytes pair_key(std::uint64_t source, std::uint64_t target) const;
  base::Bytes label_neighbor_key(encoding::v1::EdgeDirection direction, std::uint64_t node,
                                 std::string_view label) const;
  base::Bytes edge_label_key(std::string_view label) const;
  base::Bytes node_label_key(std::string_view label) const;

 private:
  struct Element {
    std::string label;
    std::vector<encoding::v1::Property> properties;
  };

  encoding::v1::DataScope scope_;
  std::map<std::uint64_t, Element> nodes_;
  std::map<std::uint64_t, Element> edges_;
  std::map<std::uint64_t, encoding::v1::EdgeEndpointsValue> endpoints_;
  std::map<std::uint64_t, encoding::v1::Edges> adjacency_;
  // Id-set rows keyed by their physical key.
  std::map<base::Bytes, encoding::v1::IdSet> id_sets_;
};

}  // namespace quarn::db::execution::testing
