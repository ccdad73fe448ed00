// The structural identity of an edge: the id the database stored and a
// reverse generation (0 as stored, 1 and up for reverse copies made when an
// undirected graph becomes directed).
//
// Order: stored id byte by byte, then the generation. Display: the stored id
// alone, or reverse#<generation>(<stored id>). JSON form, the canonical bytes
// at the exported interface, members in declaration order:
//
//   {"stored_id":"e7","reverse_generation":1}
//
// Thread-safety: a value type; thread-compatible.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/read.h"
#include "json/writer.h"

namespace quarn::graph {

struct EdgeId {
  std::string stored_id;
  std::uint64_t reverse_generation = 0;

  friend bool operator==(const EdgeId&, const EdgeId&) = default;
  friend std::strong_ordering operator<=>(const EdgeId& a, const EdgeId& b) {
    if (auto c = a.stored_id.compare(b.stored_id); c != 0) {
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.reverse_generation <=> b.reverse_generation;
  }

  std::string to_string() const;
  std::string debug() const;
  std::string to_json() const;
};

template <json::ByteSink S>
void write_edge_id(json::Writer<S>& writer, const EdgeId& id) {
  writer.begin_object();
  writer.key("stored_id");
  writer.string_value(id.stored_id);
  writer.key("reverse_generation");
  writer.integer_value(id.reverse_generation);
  writer.end_object();
}

// Reads the JSON form; another shape fails expecting "struct EdgeId".
json::Result<EdgeId> read_edge_id(json::Reader& reader);
json::Result<EdgeId> parse_edge_id(std::string_view document);

}  // namespace quarn::graph

namespace quarn::json {
template <>
struct Decoder<graph::EdgeId> {
  static Result<void> read(Reader& reader, graph::EdgeId& out) {
    auto id = graph::read_edge_id(reader);
    if (!id) return std::unexpected(std::move(id).error());
    out = std::move(*id);
    return {};
  }
};
}  // namespace quarn::json
