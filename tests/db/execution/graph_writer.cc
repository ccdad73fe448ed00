#include "graph_writer.h"

#include <stdexcept>

#include "db/encoding/v1/property/property_list.h"
#include "db/search/edge_rows.h"
#include "db/search/legacy_index_reads.h"

namespace quarn::db::execution::testing {

namespace {

using encoding::v1::EdgeDirection;
using encoding::v1::Key;
using encoding::v1::Property;
using encoding::v1::PropertyValue;

// The stored list of a new element: "$label" first, then its properties.
base::Bytes property_row(const std::string& label, const std::vector<Property>& properties) {
  std::vector<Property> list;
  list.reserve(properties.size() + 1);
  list.push_back(Property{"$label", PropertyValue::string(label)});
  list.insert(list.end(), properties.begin(), properties.end());
  auto encoded = encoding::v1::encode_properties(list);
  if (!encoded) throw std::runtime_error("graph writer: property list does not encode: " + encoded.error().to_string());
  return std::move(*encoded);
}

}  // namespace

GraphWriter& GraphWriter::node(std::uint64_t id, std::string label, std::vector<Property> properties) {
  id_sets_[node_label_key(label)].insert(id);
  nodes_[id] = Element{std::move(label), std::move(properties)};
  return *this;
}

GraphWriter& GraphWriter::edge(std::uint64_t id, std::uint64_t source, std::uint64_t target, std::string label,
                               std::vector<Property> properties) {
  endpoints_[id] = encoding::v1::EdgeEndpointsValue{source, target};
  id_sets_[pair_key(source, target)].insert(id);
  adjacency_[source].outgoing.insert(target);
  adjacency_[target].incoming.insert(source);
  id_sets_[label_neighbor_key(EdgeDirection::Out, source, label)].insert(target);
  id_sets_[label_neighbor_key(EdgeDirection::In, target, label)].insert(source);
  id_sets_[edge_label_key(label)].insert(id);
  edges_[id] = Element{std::move(label), std::move(properties)};
  return *this;
}

std::vector<std::pair<base::Bytes, base::Bytes>> GraphWriter::rows() const {
  std::map<base::Bytes, base::Bytes> rows;
  for (const auto& [id, node] : nodes_) rows[node_key(id)] = property_row(node.label, node.properties);
  for (const auto& [id, edge] : edges_) rows[edge_property_key(id)] = property_row(edge.label, edge.properties);
  for (const auto& [id, ends] : endpoints_) {
    rows[endpoints_key(id)] = encoding::v1::EdgeEndpointsValue::encode(ends.source, ends.target);
  }
  for (const auto& [id, edges] : adjacency_) rows[adjacency_key(id)] = encoding::v1::encode_edges(edges);
  for (const auto& [key, ids] : id_sets_) rows[key] = encoding::v1::SecondaryEqualityValue::encode_ids(ids);
  return {std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end())};
}

voreldb::WriteBatch GraphWriter::batch() const {
  voreldb::WriteBatch batch;
  for (const auto& [key, value] : rows()) {
    if (!batch.put_with_options(key.view(), value.view())) throw std::runtime_error("graph writer: put refused");
  }
  return batch;
}

std::expected<void, voreldb::Error> GraphWriter::write(voreldb::Db& db, bool await_durable) const {
  auto written = db.write_with_options(batch(), voreldb::WriteOptions{0, await_durable});
  if (!written) return std::unexpected(std::move(written).error());
  return {};
}

std::expected<void, voreldb::Error> GraphWriter::put_into(const voreldb::DbTransaction& tx) const {
  for (const auto& [key, value] : rows()) {
    auto put = tx.put(key.view(), value.view());
    if (!put) return put;
  }
  return {};
}

base::Bytes GraphWriter::node_key(std::uint64_t node) const {
  return Key::data(scope_, encoding::v1::NodePropertyKey{node}).to_bytes();
}
base::Bytes GraphWriter::edge_property_key(std::uint64_t edge) const {
  return Key::data(scope_, encoding::v1::EdgePropertyByIdKey{edge}).to_bytes();
}
base::Bytes GraphWriter::endpoints_key(std::uint64_t edge) const {
  return Key::data(scope_, encoding::v1::EdgeEndpointsKey{edge}).to_bytes();
}
base::Bytes GraphWriter::adjacency_key(std::uint64_t node) const {
  return Key::data(scope_, encoding::v1::AdjacencyKey{node}).to_bytes();
}
base::Bytes GraphWriter::pair_key(std::uint64_t source, std::uint64_t target) const {
  return Key::data(scope_, encoding::v1::EdgePairIndexKey{source, target}).to_bytes();
}
base::Bytes GraphWriter::label_neighbor_key(EdgeDirection direction, std::uint64_t node,
                                            std::string_view label) const {
  return Key::data(scope_, search::label_neighbor_row(direction, node, label)).to_bytes();
}
base::Bytes GraphWriter::edge_label_key(std::string_view label) const {
  return search::global_edge_label_key(scope_, label);
}
base::Bytes GraphWriter::node_label_key(std::string_view label) const {
  return search::legacy_equality_key(scope_, "$label", label);
}

}  // namespace quarn::db::execution::testing
