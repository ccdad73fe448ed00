// igraph's copy of a benchmark graph: vertex i is node i, edge k joins the
// k-th pair.
#pragma once

#include <igraph.h>

#include <cstddef>
#include <utility>
#include <vector>

// The flat edge list igraph_create takes; the caller destroys it.
inline igraph_vector_int_t igraph_edge_list(const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  igraph_vector_int_t list;
  igraph_vector_int_init(&list, static_cast<igraph_integer_t>(2 * pairs.size()));
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    VECTOR(list)[2 * k] = static_cast<igraph_integer_t>(pairs[k].first);
    VECTOR(list)[2 * k + 1] = static_cast<igraph_integer_t>(pairs[k].second);
  }
  return list;
}

inline void igraph_undirected(igraph_t* graph, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                              std::size_t nodes) {
  igraph_vector_int_t list = igraph_edge_list(pairs);
  igraph_create(graph, &list, static_cast<igraph_integer_t>(nodes), IGRAPH_UNDIRECTED);
  igraph_vector_int_destroy(&list);
}
