// Expansion along edges: rows move to neighbour nodes or onto incident
// edges, with the neighbour lists the shortest-path search walks with.
//
// Ids found in adjacency, label and pair rows are used as stored; no node
// or edge row is read to confirm them. A missing row is an empty set.
#include <set>
#include <utility>

#include "base/try.h"
#include "db/execution/execution_context.h"
#include "db/execution/sets.h"

namespace quarn::db::execution {

namespace {

using planner::ExpandDirection;

bool follows_out(ExpandDirection direction) { return direction != ExpandDirection::In; }
bool follows_in(ExpandDirection direction) { return direction != ExpandDirection::Out; }

void insert_all(std::set<std::uint64_t>& into, const encoding::v1::IdSet& ids) {
  ids.for_each_id([&](std::uint64_t id) { into.insert(id); });
}

// The last node the row's path went through, passing over edges.
std::optional<std::uint64_t> last_path_node(const ExecutionRow& row) {
  const auto& elements = row.path.elements;
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    if (it->kind == ElementRef::Kind::Node) return it->id;
  }
  return std::nullopt;
}

// The nodes an edge row moves to: the label is not consulted. Under `both`
// the row leaves by the endpoint it did not arrive from.
std::vector<std::uint64_t> edge_row_nodes(const ExecutionRow& row, const encoding::v1::EdgeEndpointsValue& ends,
                                          ExpandDirection direction) {
  switch (direction) {
    case ExpandDirection::Out:
      return {ends.target};
    case ExpandDirection::In:
      return {ends.source};
    case ExpandDirection::Both:
      break;
  }
  const auto arrived_from = last_path_node(row);
  if (arrived_from == ends.source) return {ends.target};
  if (arrived_from == ends.target) return {ends.source};
  if (ends.source == ends.target) return {ends.source};
  return {ends.source, ends.target};
}

// Appends a copy of `row` on each element, in order; the last one takes
// the row itself.
template <class Ids>
void move_onto(std::vector<ExecutionRow>& out, ExecutionRow& row, const Ids& ids, ElementRef::Kind kind) {
  std::size_t left = ids.size();
  for (const std::uint64_t id : ids) {
    ExecutionRow moved = --left == 0 ? std::move(row) : row;
    moved.set_current(ElementRef{kind, id});
    out.push_back(std::move(moved));
  }
}

}  // namespace

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::expand(ExecutionValue input,
                                                                     const planner::ExpandPlan& plan) const {
  std::vector<ExecutionRow> rows = QUARN_TRY(stream_rows("expand", std::move(input)));
  std::vector<ExecutionRow> output;
  if (plan.output == planner::ExpandOutput::Nodes) {
    output = QUARN_TRY(expand_node_output(std::move(rows), plan));
  } else {
    output = QUARN_TRY(expand_edge_output(std::move(rows), plan));
  }
  return ExecutionValue::stream(std::move(output));
}

std::expected<std::vector<ExecutionRow>, QuarnDbError> ExecutionContext::expand_node_output(
    std::vector<ExecutionRow> rows, const planner::ExpandPlan& plan) const {
  std::vector<ExecutionRow> output;
  for (ExecutionRow& row : rows) {
    if (!row.current_element) continue;
    const ElementRef current = *row.current_element;
    std::vector<std::uint64_t> nodes;
    if (current.kind == ElementRef::Kind::Edge) {
      const auto ends = QUARN_TRY(get_edge_endpoints(current.id));
      if (!ends) continue;
      nodes = edge_row_nodes(row, *ends, plan.direction);
    } else if (const NonEmptyString* label = plan.label.name()) {
      nodes = QUARN_TRY(shortest_path_labeled_neighbors(current.id, plan.direction, label->view()));
    } else {
      nodes = QUARN_TRY(shortest_path_any_neighbors(current.id, plan.direction));
    }
    move_onto(output, row, nodes, ElementRef::Kind::Node);
  }
  return output;
}

std::expected<std::vector<ExecutionRow>, QuarnDbError> ExecutionContext::expand_edge_output(
    std::vector<ExecutionRow> rows, const planner::ExpandPlan& plan) const {
  const NonEmptyString* label = plan.label.name();
  encoding::v1::IdSet label_edges;
  if (label != nullptr) {
    label_edges = QUARN_TRY(edge_output_label(label->view()));
    // No edge carries the label: nothing to read per row.
    if (label_edges.empty()) return std::vector<ExecutionRow>{};
  }
  std::vector<ExecutionRow> output;
  for (ExecutionRow& row : rows) {
    if (!row.current_element || row.current_element->kind != ElementRef::Kind::Node) continue;
    const std::uint64_t node = row.current_element->id;
    std::set<std::uint64_t> edges;
    if (label != nullptr) {
      edges = QUARN_TRY(expand_labeled_edge_ids(node, plan.direction, label->view(), label_edges));
    } else {
      edges = QUARN_TRY(expand_any_edge_ids(node, plan.direction));
    }
    move_onto(output, row, edges, ElementRef::Kind::Edge);
  }
  return output;
}

namespace {

// The adjacency row of a node; a missing row has no neighbours.
template <class Context>
std::expected<encoding::v1::Edges, QuarnDbError> read_adjacency(const Context& context, std::uint64_t node) {
  const auto raw = QUARN_TRY(context.get_raw(context.storage_key(encoding::v1::AdjacencyKey{node}).view()));
  if (!raw) return encoding::v1::Edges{};
  auto edges = encoding::v1::decode_edges(raw->view());
  if (!edges) return std::unexpected(QuarnDbError(std::move(edges).error()));
  return std::move(*edges);
}

}  // namespace

std::expected<std::set<std::uint64_t>, QuarnDbError> ExecutionContext::expand_any_edge_ids(
    std::uint64_t node, ExpandDirection direction) const {
  const encoding::v1::Edges adjacency = QUARN_TRY(read_adjacency(*this, node));
  std::set<std::uint64_t> edges;
  if (follows_out(direction)) {
    for (const std::uint64_t neighbour : adjacency.outgoing.to_vector()) {
      QUARN_TRY(extend_pair_edge_ids(edges, node, neighbour, nullptr));
    }
  }
  if (follows_in(direction)) {
    for (const std::uint64_t neighbour : adjacency.incoming.to_vector()) {
      QUARN_TRY(extend_pair_edge_ids(edges, neighbour, node, nullptr));
    }
  }
  return edges;
}

std::expected<std::set<std::uint64_t>, QuarnDbError> ExecutionContext::expand_labeled_edge_ids(
    std::uint64_t node, ExpandDirection direction, std::string_view label,
    const encoding::v1::IdSet& label_edges) const {
  std::set<std::uint64_t> edges;
  if (follows_out(direction)) {
    const encoding::v1::IdSet targets = QUARN_TRY(lookup_out_neighbors_by_label(node, label));
    for (const std::uint64_t neighbour : targets.to_vector()) {
      QUARN_TRY(extend_pair_edge_ids(edges, node, neighbour, &label_edges));
    }
  }
  if (follows_in(direction)) {
    const encoding::v1::IdSet sources = QUARN_TRY(lookup_in_neighbors_by_label(node, label));
    for (const std::uint64_t neighbour : sources.to_vector()) {
      QUARN_TRY(extend_pair_edge_ids(edges, neighbour, node, &label_edges));
    }
  }
  return edges;
}

std::expected<std::vector<std::uint64_t>, QuarnDbError> ExecutionContext::shortest_path_any_neighbors(
    std::uint64_t node, ExpandDirection direction) const {
  const encoding::v1::Edges adjacency = QUARN_TRY(read_adjacency(*this, node));
  std::set<std::uint64_t> neighbours;
  if (follows_out(direction)) insert_all(neighbours, adjacency.outgoing);
  if (follows_in(direction)) insert_all(neighbours, adjacency.incoming);
  return std::vector<std::uint64_t>(neighbours.begin(), neighbours.end());
}

std::expected<std::vector<std::uint64_t>, QuarnDbError> ExecutionContext::shortest_path_labeled_neighbors(
    std::uint64_t node, ExpandDirection direction, std::string_view label) const {
  std::set<std::uint64_t> neighbours;
  if (follows_out(direction)) {
    const encoding::v1::IdSet targets = QUARN_TRY(lookup_out_neighbors_by_label(node, label));
    insert_all(neighbours, targets);
  }
  if (follows_in(direction)) {
    const encoding::v1::IdSet sources = QUARN_TRY(lookup_in_neighbors_by_label(node, label));
    insert_all(neighbours, sources);
  }
  return std::vector<std::uint64_t>(neighbours.begin(), neighbours.end());
}

}  // namespace quarn::db::execution
