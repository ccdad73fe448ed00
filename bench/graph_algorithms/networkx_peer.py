"""networkx beside the graph library's algorithms, on the benchmark's graph.

  networkx_peer.py FILE

FILE: first line "N", then "sources S..." and one "U V" line per edge.
Prints one JSON object: seconds and modularity of each measured call.
"""
import json
import sys
import time

import networkx as nx


def main(path):
    with open(path) as f:
        lines = f.read().split("\n")
    g = nx.Graph()
    g.add_nodes_from(range(int(lines[0])))
    sources = []
    for line in lines[1:]:
        row = line.split()
        if not row:
            continue
        if row[0] == "sources":
            sources = [int(x) for x in row[1:]]
        else:
            g.add_edge(int(row[0]), int(row[1]))
    out = {}
    start = time.perf_counter()
    nx.betweenness_centrality_subset(g, sources, list(g.nodes()), normalized=False)
    out["betweenness_seconds"] = time.perf_counter() - start
    start = time.perf_counter()
    communities = nx.community.louvain_communities(g, seed=1)
    out["louvain_seconds"] = time.perf_counter() - start
    out["louvain_modularity"] = nx.community.modularity(g, communities)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
