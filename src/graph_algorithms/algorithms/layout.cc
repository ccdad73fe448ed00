#include "graph_algorithms/algorithms/layout.h"

#include <cmath>

#include <fmt/format.h>

#include "base/program_fault.h"
#include "graph_algorithms/algorithms/seeded.h"

namespace quarn::graph {
namespace {

constexpr double kPi = 3.141592653589793;

// The difference used for two nodes closer than 1e-9: a fixed direction per
// index pair, 1e-6 long.
Point jitter(std::size_t u, std::size_t v) {
  const std::uint64_t a = ((17 * static_cast<std::uint64_t>(v)) ^ (31 * static_cast<std::uint64_t>(u))) % 360;
  const double theta = (static_cast<double>(a) * kPi) / 180;
  double sine = 0, cosine = 0;
  ::sincos(theta, &sine, &cosine);
  return Point{cosine * 1e-6, sine * 1e-6};
}

}  // namespace

std::vector<Point> start_positions(std::size_t n, std::uint64_t seed) {
  std::vector<Point> out(n);
  std::uint64_t state = seed;
  for (Point& p : out) {
    p.x = static_cast<double>(lcg_step(state) >> 11) / 9007199254740991.0;
    p.y = static_cast<double>(lcg_step(state) >> 11) / 9007199254740991.0;
  }
  return out;
}

void rescale_positions(std::vector<Point>& positions) {
  if (positions.empty()) return;
  double sum_x = -0.0, sum_y = -0.0;
  for (const Point& p : positions) {
    sum_x += p.x;
    sum_y += p.y;
  }
  const double count = static_cast<double>(positions.size());
  const double mean_x = sum_x / count, mean_y = sum_y / count;
  double scale = 0;
  for (const Point& p : positions) {
    scale = std::fmax(scale, std::fmax(std::fabs(p.x - mean_x), std::fabs(p.y - mean_y)));
  }
  if (scale == 0) return;
  for (Point& p : positions) {
    p.x = (p.x - mean_x) / scale;
    p.y = (p.y - mean_y) / scale;
  }
}

std::expected<std::vector<NodePosition>, GraphError> Graph::spring_layout(const LayoutOptions& options) const {
  const std::size_t n = node_count();
  std::vector<std::uint8_t> pinned(n, 0);
  std::vector<std::pair<std::size_t, Point>> pins;
  for (const NodePosition& p : options.initial_positions) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      return std::unexpected(
          GraphError::InvalidOption{fmt::format("initial position for {} must be finite", p.node_id.to_string())});
    }
    const auto index = find_node(p.node_id);
    if (!index) return std::unexpected(GraphError::UnknownNode{p.node_id});
    if (pinned[*index] != 0) {
      return std::unexpected(
          GraphError::InvalidOption{fmt::format("duplicate initial position for {}", p.node_id.to_string())});
    }
    pinned[*index] = 1;
    pins.emplace_back(*index, Point{p.x, p.y});
  }
  base::check_invariant(options.iterations > 0, "spring layout: iterations must be non-zero");
  if (n == 0) return std::vector<NodePosition>{};
  if (n == 1) return std::vector<NodePosition>{NodePosition{inner_->nodes[0].id, 0.0, 0.0}};

  const double k = options.k ? options.k->get() : std::sqrt(1 / static_cast<double>(n));
  const double k2 = k * k;
  std::vector<Point> position = start_positions(n, options.seed);
  for (const auto& [index, point] : pins) position[index] = point;
  const std::vector<EdgeEnds> ends = edge_ends(*inner_);
  std::vector<Point> shift(n);
  const double iterations = static_cast<double>(options.iterations);
  for (std::uint64_t i = 0; i < options.iterations; ++i) {
    std::fill(shift.begin(), shift.end(), Point{});
    for (std::size_t u = 0; u < n; ++u) {
      for (std::size_t v = u + 1; v < n; ++v) {
        double dx = position[u].x - position[v].x, dy = position[u].y - position[v].y;
        double d = std::hypot(dx, dy);
        if (d < 1e-9) {
          const Point j = jitter(u, v);
          dx = j.x;
          dy = j.y;
          d = std::hypot(dx, dy);
        }
        const double f = k2 / d;
        const double fx = f * (dx / d), fy = f * (dy / d);
        shift[u].x += fx;
        shift[u].y += fy;
        shift[v].x -= fx;
        shift[v].y -= fy;
      }
    }
    for (std::size_t e = 0; e < ends.size(); ++e) {
      const auto [s, t] = ends[e];
      if (s == t) continue;
      const std::optional<double>& weight = inner_->edges[e].weight;
      const double w = options.weighted && weight ? *weight : 1.0;
      const double dx = position[s].x - position[t].x, dy = position[s].y - position[t].y;
      const double d = std::fmax(std::hypot(dx, dy), 1e-9);
      const double factor = ((d * d) / k) * w;
      const double fx = (dx / d) * factor, fy = (dy / d) * factor;
      shift[s].x -= fx;
      shift[s].y -= fy;
      shift[t].x += fx;
      shift[t].y += fy;
    }
    const double temperature = std::fmax(1 - static_cast<double>(i) / iterations, 0) * 0.1;
    for (std::size_t u = 0; u < n; ++u) {
      const double length = std::fmax(std::hypot(shift[u].x, shift[u].y), 1e-9);
      const double step = std::fmin(length, temperature);
      position[u].x += (shift[u].x / length) * step;
      position[u].y += (shift[u].y / length) * step;
    }
  }
  rescale_positions(position);
  std::vector<NodePosition> out;
  out.reserve(n);
  for (std::size_t u = 0; u < n; ++u) out.push_back(NodePosition{inner_->nodes[u].id, position[u].x, position[u].y});
  return out;
}

}  // namespace quarn::graph
