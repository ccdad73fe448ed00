// igraph's C library as an oracle: a copy of one of our graphs (node i is
// vertex i, edge k is igraph edge k, weights as stored or 1.0) and the
// calls the tests compare with.
#pragma once

#include <igraph.h>

#include <vector>

#include "fixtures.h"

namespace quarn::graph::testing {

// igraph's graph of ours: node i is vertex i, edge k is igraph edge k.
struct IgraphCopy {
  IgraphCopy(const IgraphCopy&) = delete;
  IgraphCopy& operator=(const IgraphCopy&) = delete;

  igraph_t graph;
  igraph_vector_t weights;

  explicit IgraphCopy(const Graph& g) {
    igraph_vector_int_t list;
    igraph_vector_int_init(&list, static_cast<igraph_integer_t>(2 * g.edge_count()));
    igraph_vector_init(&weights, static_cast<igraph_integer_t>(g.edge_count()));
    for (std::size_t k = 0; k < g.edge_count(); ++k) {
      VECTOR(list)[2 * k] = static_cast<igraph_integer_t>(id_index(g.edges()[k].source));
      VECTOR(list)[2 * k + 1] = static_cast<igraph_integer_t>(id_index(g.edges()[k].target));
      VECTOR(weights)[k] = g.inner().arc_weights[k];
    }
    igraph_create(&graph, &list, static_cast<igraph_integer_t>(g.node_count()), g.is_directed());
    igraph_vector_int_destroy(&list);
  }
  ~IgraphCopy() {
    igraph_vector_destroy(&weights);
    igraph_destroy(&graph);
  }

  std::vector<double> nodes(bool weighted) {
    igraph_vector_t res;
    igraph_vector_init(&res, 0);
    igraph_betweenness(&graph, &res, igraph_vss_all(), true, weighted ? &weights : nullptr);
    std::vector<double> out(VECTOR(res), VECTOR(res) + igraph_vector_size(&res));
    igraph_vector_destroy(&res);
    return out;
  }
  std::vector<double> edges(bool weighted) {
    igraph_vector_t res;
    igraph_vector_init(&res, 0);
    igraph_edge_betweenness(&graph, &res, true, weighted ? &weights : nullptr);
    std::vector<double> out(VECTOR(res), VECTOR(res) + igraph_vector_size(&res));
    igraph_vector_destroy(&res);
    return out;
  }


  // Modularity of igraph's multilevel (Louvain) and Leiden runs, with
  // igraph's generator seeded by `seed`.
  double multilevel_modularity(unsigned long seed) {
    igraph_rng_seed(igraph_rng_default(), seed);
    igraph_vector_int_t membership;
    igraph_vector_int_init(&membership, 0);
    igraph_community_multilevel(&graph, &weights, 1.0, &membership, nullptr, nullptr);
    const double q = modularity_of(membership);
    igraph_vector_int_destroy(&membership);
    return q;
  }
  double leiden_modularity(unsigned long seed) {
    igraph_rng_seed(igraph_rng_default(), seed);
    // The modularity objective: node weights are strengths, resolution 1 / 2m.
    igraph_vector_t strength;
    igraph_vector_init(&strength, 0);
    igraph_strength(&graph, &strength, igraph_vss_all(), IGRAPH_ALL, true, &weights);
    double two_m = 0;
    for (igraph_integer_t i = 0; i < igraph_vector_size(&strength); ++i) two_m += VECTOR(strength)[i];
    igraph_vector_int_t membership;
    igraph_vector_int_init(&membership, 0);
    igraph_integer_t clusters = 0;
    igraph_real_t quality = 0;
    igraph_community_leiden(&graph, &weights, &strength, two_m > 0 ? 1.0 / two_m : 1.0, 0.01, false, -1,
                            &membership, &clusters, &quality);
    const double q = modularity_of(membership);
    igraph_vector_int_destroy(&membership);
    igraph_vector_destroy(&strength);
    return q;
  }
  double modularity_of(const igraph_vector_int_t& membership) {
    igraph_real_t q = 0;
    igraph_modularity(&graph, &membership, &weights, 1.0, false, &q);
    return q;
  }
};

}  // namespace quarn::graph::testing
