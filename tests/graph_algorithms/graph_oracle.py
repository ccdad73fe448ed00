"""Independent answers for the graph tests.

  graph_oracle.py json FILE      each line: one JSON text; prints it re-encoded
                                 with sorted keys, compact separators, UTF-8
  graph_oracle.py networkx FILE  a generated graph; prints degree tables,
                                 shortest-path lengths and breadth-first edges
                                 as one JSON object
  graph_oracle.py betweenness FILE
                                 node and edge betweenness for every flag
                                 combination, and the unscaled subset sums from
                                 the sources line
  graph_oracle.py cycles FILE    simple cycles for each bound of the bounds line
  graph_oracle.py communities FILE
                                 networkx's modularity of each labels line and
                                 of its Louvain run for each of the seeds line
  graph_oracle.py named FILE     the graph file of networkx's graph named in
                                 FILE (karate, lesmis), nodes in sorted order

Graph file: first line "KIND N" (KIND one of Graph, DiGraph, MultiGraph,
MultiDiGraph), then one line per edge "U V [W]" with nodes 0..N-1. A line
"sources S..." or "bounds B..." carries a mode's extra numbers.
"""
import json
import sys


def reencode(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    for line in lines:
        if line:
            out.append(json.dumps(json.loads(line), sort_keys=True, separators=(",", ":"), ensure_ascii=False))
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


def read_graph(path):
    """The graph of a graph file and its extra lines by keyword."""
    import networkx as nx

    with open(path) as f:
        header, *rows = [line.split() for line in f.read().split("\n") if line]
    kind, n = header[0], int(header[1])
    g = {"Graph": nx.Graph, "DiGraph": nx.DiGraph, "MultiGraph": nx.MultiGraph, "MultiDiGraph": nx.MultiDiGraph}[kind]()
    g.add_nodes_from(range(n))
    extra = {}
    for row in rows:
        if not row[0].isdigit():
            extra.setdefault(row[0], []).append([int(x) for x in row[1:]])
            continue
        u, v = int(row[0]), int(row[1])
        if len(row) > 2:
            g.add_edge(u, v, weight=float(row[2]))
        else:
            g.add_edge(u, v)
    return g, n, extra


def graph_answers(path):
    import networkx as nx

    g, n, _ = read_graph(path)
    directed = g.is_directed()
    views = {"Out": g, "In": g.reverse(copy=True) if directed else g, "Both": g.to_undirected() if directed else g}
    nodes = list(range(n))
    if directed:
        degrees = {
            "In": [g.in_degree(u) for u in nodes],
            "Out": [g.out_degree(u) for u in nodes],
            "Total": [g.degree(u) for u in nodes],
            "InW": [g.in_degree(u, weight="weight") for u in nodes],
            "OutW": [g.out_degree(u, weight="weight") for u in nodes],
            "TotalW": [g.degree(u, weight="weight") for u in nodes],
        }
    else:
        plain = [g.degree(u) for u in nodes]
        weighted = [g.degree(u, weight="weight") for u in nodes]
        degrees = {"In": plain, "Out": plain, "Total": plain, "InW": weighted, "OutW": weighted, "TotalW": weighted}
    lengths, bfs = {}, {}
    for name, view in views.items():
        lengths[name] = {str(s): {str(t): d for t, d in nx.single_source_shortest_path_length(view, s).items()}
                         for s in nodes}
        bfs[name] = {str(s): [[u, v] for u, v in nx.bfs_edges(view, s, sort_neighbors=sorted)] for s in nodes}
    json.dump({"degrees": degrees, "lengths": lengths, "bfs": bfs}, sys.stdout)


def betweenness_answers(path):
    import networkx as nx

    g, n, extra = read_graph(path)
    node, edge = {}, {}
    for normalized in (False, True):
        for weighted in (False, True):
            weight = "weight" if weighted else None
            for endpoints in (False, True):
                scores = nx.betweenness_centrality(g, normalized=normalized, weight=weight, endpoints=endpoints)
                node[f"{int(normalized)}{int(endpoints)}{int(weighted)}"] = [scores[u] for u in range(n)]
            scores = nx.edge_betweenness_centrality(g, normalized=normalized, weight=weight)
            edge[f"{int(normalized)}{int(weighted)}"] = [[u, v, s] for (u, v), s in scores.items()]
    sources, everyone = extra["sources"][0], list(range(n))
    subset_node, subset_edge = {}, {}
    for weighted in (False, True):
        weight = "weight" if weighted else None
        scores = nx.betweenness_centrality_subset(g, sources, everyone, normalized=False, weight=weight)
        subset_node[str(int(weighted))] = [scores[u] for u in range(n)]
        scores = nx.edge_betweenness_centrality_subset(g, sources, everyone, normalized=False, weight=weight)
        subset_edge[str(int(weighted))] = [[u, v, s] for (u, v), s in scores.items()]
    json.dump({"node": node, "edge": edge, "subset_node": subset_node, "subset_edge": subset_edge}, sys.stdout)


def cycle_answers(path):
    import networkx as nx

    g, _, extra = read_graph(path)
    out = {}
    for bound in extra["bounds"][0]:
        out[str(bound)] = [list(c) for c in nx.simple_cycles(g, length_bound=bound)]
    json.dump(out, sys.stdout)


def community_answers(path):
    import networkx as nx

    g, n, extra = read_graph(path)
    out = {"modularity": []}
    for labels in extra.get("labels", []):
        groups = {}
        for node, label in enumerate(labels):
            groups.setdefault(label, set()).add(node)
        out["modularity"].append(nx.community.modularity(g, list(groups.values()), weight="weight"))
    out["louvain"] = [
        nx.community.modularity(g, nx.community.louvain_communities(g, weight="weight", seed=seed), weight="weight")
        for seed in extra.get("seeds", [[]])[0]
    ]
    json.dump(out, sys.stdout)


def named_graph(path):
    import networkx as nx

    with open(path) as f:
        name = f.read().strip()
    g = {"karate": nx.karate_club_graph, "lesmis": nx.les_miserables_graph}[name]()
    index = {node: i for i, node in enumerate(sorted(g.nodes()))}
    lines = [f"Graph {len(index)}"]
    for u, v, w in g.edges(data="weight", default=1):
        lines.append(f"{index[u]} {index[v]} {float(w)!r}")
    print("\n".join(lines))


if __name__ == "__main__":
    modes = {"json": reencode, "networkx": graph_answers, "betweenness": betweenness_answers, "cycles": cycle_answers,
             "communities": community_answers, "named": named_graph}
    modes[sys.argv[1]](sys.argv[2])
