#include "graph_algorithms/edge_id.h"

#include <fmt/format.h>

#include "graph_algorithms/identity.h"

namespace quarn::graph {

std::string EdgeId::to_string() const {
  if (reverse_generation == 0) return stored_id;
  return fmt::format("reverse#{}({})", reverse_generation, stored_id);
}

std::string EdgeId::debug() const {
  return fmt::format("EdgeId {{ stored_id: {}, reverse_generation: {} }}", quoted(stored_id), reverse_generation);
}

std::string EdgeId::to_json() const {
  std::string out;
  json::StringSink sink(out);
  json::Writer writer(sink);
  write_edge_id(writer, *this);
  return out;
}

namespace {
constexpr json::Member kEdgeIdMembers[] = {{"stored_id", json::Presence::Required},
                                           {"reverse_generation", json::Presence::Required}};
constexpr json::RecordShape kEdgeIdShape{"struct EdgeId", kEdgeIdMembers};
}  // namespace

json::Result<EdgeId> read_edge_id(json::Reader& reader) {
  EdgeId id;
  if (auto r = json::read_fields(reader, kEdgeIdShape, id.stored_id, id.reverse_generation); !r) {
    return std::unexpected(std::move(r).error());
  }
  return id;
}

json::Result<EdgeId> parse_edge_id(std::string_view document) { return json::read_document(document, read_edge_id); }

}  // namespace quarn::graph
