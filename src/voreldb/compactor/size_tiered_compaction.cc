#include "voreldb/compactor/size_tiered_compaction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/program_fault.h"

namespace voreldb {

namespace {

using Sources = std::deque<CompactionSource>;

spdlog::logger& log() { return quarn::base::logger(kSizeTieredLogTarget); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint32_t run_id_of(const CompactionSource& source) {
  if (source.source.kind() != SourceId::Kind::SortedRun) {
    quarn::base::program_fault("tried to unwrap SstView as Sorted Run");
  }
  return source.source.run_id();
}

std::uint64_t run_size(const SortedRun& run) {
  std::uint64_t size = 0;
  for (const auto& view : run.sst_views) size = saturating_add(size, view.estimate_size());
  return size;
}

std::string debug_list(const std::vector<SourceId>& sources) {
  std::vector<std::string> items;
  for (const auto& source : sources) items.push_back(source.debug_string());
  return fmt::format("[{}]", fmt::join(items, ", "));
}

Error invalid(std::string message) { return Error(std::move(message), ErrorKind::invalid()); }

bool is_window_of(const std::vector<SourceId>& sources, const std::vector<SourceId>& list) {
  if (sources.empty() || sources.size() > list.size()) return false;
  for (std::size_t start = 0; start + sources.size() <= list.size(); ++start) {
    if (std::equal(sources.begin(), sources.end(), list.begin() + static_cast<std::ptrdiff_t>(start))) return true;
  }
  return false;
}

void take(TreeState& state, const std::vector<SourceId>& sources, std::uint32_t destination) {
  for (const auto& source : sources) state.in_use.insert(source);
  state.in_use.insert(SourceId::sorted_run(destination));
}

std::vector<SourceId> ids_of(const Sources& run) {
  std::vector<SourceId> ids;
  for (const auto& source : run) ids.push_back(source.source);
  return ids;
}

}  // namespace

std::uint64_t include_size_bound(float threshold, std::uint64_t n) {
  const float product = threshold * static_cast<float>(n);
  if (std::isnan(product) || product <= 0.0F) return 0;
  // 2^64 is exactly representable; anything at or above it does not fit.
  if (product >= 18446744073709551616.0F) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

std::size_t SourceIdHash::operator()(const SourceId& id) const {
  if (id.kind() == SourceId::Kind::SortedRun) return std::hash<std::uint64_t>()(id.run_id());
  return std::hash<std::uint64_t>()(id.view_id().high() ^ (id.view_id().low() * 0x9E3779B97F4A7C15ULL)) ^ 1U;
}

bool TreeState::check_compaction(std::span<const CompactionSource> run, std::uint32_t destination,
                                 const CompactionSource* next) const {
  for (const auto& source : run) {
    if (in_use.contains(source.source)) return false;
  }
  if (in_use.contains(SourceId::sorted_run(destination))) return false;
  if (next == nullptr) return true;
  std::uint64_t total = 0;
  for (const auto& source : run) total = saturating_add(total, source.size);
  if (!fits_under(next->size, total, include_size_threshold)) return true;
  // The next source would have joined this run; leaving it behind is only
  // right while it can still start a run of its own.
  const auto found = runs_by_sr.find(run_id_of(*next));
  if (found != runs_by_sr.end()) return found->second.size() < max_compaction_sources;
  return max_compaction_sources != 0;
}

std::deque<CompactionSource> build_compactable_run(std::span<const CompactionSource> sources, std::size_t start,
                                                   const TreeState* state, float threshold) {
  if (start >= sources.size()) return {};
  const auto next_after = [&](std::size_t k) { return k + 1 < sources.size() ? &sources[k + 1] : nullptr; };
  // Built in a vector so each check sees the candidate without a copy.
  std::vector<CompactionSource> run{sources[start]};
  std::uint64_t smallest = sources[start].size;
  if (state != nullptr && !state->check_compaction(run, run_id_of(sources[start]), next_after(start))) return {};
  run_id_of(sources[start]);
  for (std::size_t k = start + 1; k < sources.size(); ++k) {
    const CompactionSource& source = sources[k];
    const std::uint32_t id = run_id_of(source);
    if (!fits_under(source.size, smallest, threshold)) break;
    run.push_back(source);
    smallest = std::min(smallest, source.size);
    if (state != nullptr && !state->check_compaction(run, id, next_after(k))) {
      run.pop_back();
      break;
    }
  }
  return Sources(run.begin(), run.end());
}

SizeTieredCompactionScheduler::SizeTieredCompactionScheduler(SizeTieredCompactionSchedulerOptions options,
                                                             std::uint64_t max_concurrent_compactions)
    : options_(options), max_concurrent_compactions_(max_concurrent_compactions) {
  quarn::base::check_invariant(options_.min_compaction_sources >= 1 && options_.max_compaction_sources >= 2,
                               "size-tiered scheduler options below their minimums");
}

std::vector<CompactionSpec> SizeTieredCompactionScheduler::propose(const CompactorStateView& view) const {
  const ManifestCore& core = view.manifest.manifest.core;
  std::vector<const Compaction*> active;
  if (view.compactions) {
    for (const auto& [id, compaction] : view.compactions->compactions.recent_compactions) {
      if (is_active(compaction.status)) active.push_back(&compaction);
    }
  }

  std::optional<std::uint32_t> highest;
  const auto raise = [&](std::uint32_t id) { highest = highest ? std::max(*highest, id) : id; };
  for (const LsmTreeState* tree : core.trees()) {
    for (const auto& run : tree->compacted) raise(run.id);
  }
  std::map<quarn::base::Bytes, std::vector<const CompactionSpec*>> active_by_segment;
  for (const Compaction* compaction : active) {
    if (auto destination = compaction->spec.destination()) raise(*destination);
    active_by_segment[compaction->spec.segment()].push_back(&compaction->spec);
  }
  const auto bump = [](std::uint32_t id) { return id == std::numeric_limits<std::uint32_t>::max() ? id : id + 1; };
  std::uint32_t next_sr_id = highest ? bump(*highest) : 0;

  std::vector<TreeState> states;
  for (const auto& [prefix, tree] : core.trees_with_prefix()) {
    TreeState state;
    state.segment = quarn::base::Bytes::copy_from(prefix);
    state.max_compaction_sources = options_.max_compaction_sources;
    state.include_size_threshold = options_.include_size_threshold;
    for (const auto& view_entry : tree->l0) {
      state.l0_sources.push_back({SourceId::sst_view(view_entry.id), view_entry.estimate_size()});
    }
    for (const auto& run : tree->compacted) state.sr_sources.push_back({SourceId::sorted_run(run.id), run_size(run)});
    if (const auto found = active_by_segment.find(state.segment); found != active_by_segment.end()) {
      for (const CompactionSpec* spec : found->second) {
        for (const auto& source : spec->sources()) state.in_use.insert(source);
        if (auto destination = spec->destination()) state.in_use.insert(SourceId::sorted_run(*destination));
      }
    }
    for (std::size_t j = 0; j < state.sr_sources.size(); ++j) {
      state.runs_by_sr[state.sr_sources[j].source.run_id()] =
          build_compactable_run(state.sr_sources, j, nullptr, state.include_size_threshold);
    }
    states.push_back(std::move(state));
  }
  std::stable_sort(states.begin(), states.end(),
                   [](const TreeState& a, const TreeState& b) { return a.l0_sources.size() > b.l0_sources.size(); });

  // A run of one sorted run would only rewrite itself.
  const std::uint64_t min_run_sources = std::max<std::uint64_t>(options_.min_compaction_sources, 2);
  std::vector<CompactionSpec> proposed;
  for (;;) {
    bool any = false;
    for (TreeState& state : states) {
      if (proposed.size() + active.size() >= max_concurrent_compactions_) return proposed;
      if (state.l0_sources.size() >= options_.min_compaction_sources) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(options_.max_compaction_sources, state.l0_sources.size()));
        const std::span<const CompactionSource> candidate(state.l0_sources.end() - static_cast<std::ptrdiff_t>(count),
                                                          state.l0_sources.end());
        const CompactionSource* next = state.sr_sources.empty() ? nullptr : &state.sr_sources.front();
        if (state.check_compaction(candidate, next_sr_id, next)) {
          std::vector<SourceId> ids;
          for (const auto& source : candidate) ids.push_back(source.source);
          take(state, ids, next_sr_id);
          proposed.push_back(TieredCompactionSpec{state.segment, std::move(ids), next_sr_id});
          next_sr_id = bump(next_sr_id);
          any = true;
          continue;
        }
      }
      for (std::size_t j = 0; j < state.sr_sources.size(); ++j) {
        Sources run = build_compactable_run(state.sr_sources, j, &state, state.include_size_threshold);
        if (run.size() < min_run_sources) continue;
        while (run.size() > options_.max_compaction_sources) run.pop_front();
        if (run.empty()) quarn::base::program_fault("expected non-empty compactable run");
        const std::uint32_t destination = run.back().source.run_id();
        std::vector<SourceId> ids = ids_of(run);
        take(state, ids, destination);
        proposed.push_back(TieredCompactionSpec{state.segment, std::move(ids), destination});
        any = true;
        break;
      }
    }
    if (!any) return proposed;
  }
}

std::expected<void, Error> SizeTieredCompactionScheduler::validate(const CompactorStateView& view,
                                                                   const CompactionSpec& spec) const {
  if (!spec.is_tiered()) return {};
  const LsmTreeState* tree = view.manifest.manifest.core.tree_for_segment(spec.segment().view());
  if (tree == nullptr) {
    log().warn("submitted compaction targets unknown segment: {}", debug_form::byte_string(spec.segment().view()));
    return std::unexpected(invalid("unknown target segment"));
  }
  std::vector<SourceId> list;
  for (const auto& view_entry : tree->l0) list.push_back(SourceId::sst_view(view_entry.id));
  for (const auto& run : tree->compacted) list.push_back(SourceId::sorted_run(run.id));
  // An empty source list matches no window and is refused the same way.
  if (!is_window_of(spec.sources(), list)) {
    log().warn("submitted compaction is not a consecutive series of sources from db state: {} {}",
               debug_list(spec.sources()), debug_list(list));
    return std::unexpected(invalid("non-consecutive compaction sources"));
  }
  std::optional<std::uint32_t> lowest;
  for (const auto& source : spec.sources()) {
    if (source.kind() != SourceId::Kind::SortedRun) continue;
    lowest = lowest ? std::min(*lowest, source.run_id()) : source.run_id();
  }
  if (!lowest) return {};
  if (spec.destination() != lowest) {
    const auto destination = spec.destination();
    log().warn("destination does not match lowest-id SR among sources: {} {}",
               destination ? fmt::format("Some({})", *destination) : std::string("None"), *lowest);
    return std::unexpected(invalid("destination not the lowest-id SR among sources"));
  }
  return {};
}

std::unique_ptr<CompactionScheduler> SizeTieredCompactionSchedulerSupplier::compaction_scheduler(
    const CompactorOptions& options) const {
  SizeTieredCompactionSchedulerOptions parsed = SizeTieredCompactionSchedulerOptions::from(options.scheduler_options);
  if (parsed.min_compaction_sources == 0) {
    log().warn("min_compaction_sources 0 is below the least of 1; using 1");
    parsed.min_compaction_sources = 1;
  }
  if (parsed.max_compaction_sources < 2) {
    log().warn("max_compaction_sources {} is below the least of 2; using 2", parsed.max_compaction_sources);
    parsed.max_compaction_sources = 2;
  }
  return std::make_unique<SizeTieredCompactionScheduler>(parsed, options.max_concurrent_compactions);
}

}  // namespace voreldb
