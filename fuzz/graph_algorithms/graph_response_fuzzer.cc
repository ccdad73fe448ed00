// Projects arbitrary bytes as a query response. The first byte picks the
// graph kind and the identity encodings; the rest is the response.
// Checks on success: nodes ascending and unique, edges ascending, every
// edge once in its source's outgoing row and once in its target's incoming
// row, rows in arc order, and every identity's canonical bytes read back
// to the same identity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graph_algorithms/loader.h"

namespace {

using namespace quarn::graph;

void check_round_trip(const ExternalId& id) {
  auto bytes = id.to_json_bytes();
  if (!bytes) std::abort();
  auto value = quarn::json::read_document(*bytes, quarn::json::ReaderOptions{}, quarn::json::read_value);
  if (!value) std::abort();
  auto back = ExternalId::from_tagged_value(std::move(*value));
  if (!back || *back != id) std::abort();
}

void check_rows(const Graph& g, const Csr& csr, bool outgoing) {
  if (csr.offsets.size() != g.node_count() + 1 || csr.offsets.front() != 0 || csr.entries.size() != g.edge_count()) {
    std::abort();
  }
  for (std::size_t u = 0; u < g.node_count(); ++u) {
    const auto row = csr.row(u);
    for (std::size_t i = 0; i < row.size(); ++i) {
      const Edge& e = g.edges()[row[i].edge];
      const ExternalId& here = outgoing ? e.source : e.target;
      const ExternalId& there = outgoing ? e.target : e.source;
      if (here != g.nodes()[u].id || there != g.nodes()[row[i].neighbor].id) std::abort();
      if (i > 0 && compare_arcs(g.nodes(), g.edges(), row[i - 1], row[i]) >= 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  GraphLoadSpec spec;
  spec.kind = static_cast<GraphKind>(control & 3);
  spec.node_identity = (control & 4) != 0 ? IdentityEncoding::Tagged : IdentityEncoding::Scalar;
  switch ((control >> 3) & 3) {
    case 1: spec.edge_key_identity = IdentityEncoding::Scalar; break;
    case 2: spec.edge_key_identity = IdentityEncoding::Tagged; break;
    default: break;
  }
  if ((control & 0x20) != 0) spec.node_limit = control >> 6;
  const std::string_view response(reinterpret_cast<const char*>(data + 1), size - 1);
  auto graph = graph_from_response(spec, response);
  if (!graph) {
    (void)graph.error().to_string();
    return 0;
  }
  const Graph& g = *graph;
  if (g.kind() != spec.kind) std::abort();
  for (std::size_t i = 0; i < g.node_count(); ++i) {
    if (i > 0 && !(g.nodes()[i - 1].id < g.nodes()[i].id)) std::abort();
    check_round_trip(g.nodes()[i].id);
  }
  for (std::size_t i = 0; i < g.edge_count(); ++i) {
    if (i > 0 && !(g.edges()[i - 1].id < g.edges()[i].id)) std::abort();
    if (g.edges()[i].edge_key) check_round_trip(*g.edges()[i].edge_key);
  }
  check_rows(g, g.inner().outgoing, true);
  check_rows(g, g.inner().incoming, false);
  return 0;
}
