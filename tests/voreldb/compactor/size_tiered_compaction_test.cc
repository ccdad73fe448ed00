// The size-tiered scheduler: proposals, validation, generation, the size
// bound against Python's 32-bit float rounding, and a property test over
// random trees.
#include "voreldb/compactor/size_tiered_compaction.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <random>
#include <sstream>

#include "base/logging.h"
#include "base/program_fault.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using quarn::base::Bytes;
using quarn::base::LogCapture;
using quarn::base::Ulid;
using S = CompactionStatus;
using Level = quarn::base::LogLevel;

constexpr std::string_view kTarget = kSizeTieredLogTarget;

Ulid id_of(std::uint64_t n) { return Ulid(n, n * 0x9E3779B97F4A7C15ULL + 1); }

// A level-0 view or run table whose estimated size is `size`.
SsTableView sized(std::uint64_t view_n, std::uint64_t size) {
  SsTableInfo info;
  info.first_entry = Bytes::from_string("a");
  info.last_entry = Bytes::from_string("z");
  info.index_offset = size;
  info.index_len = 0;
  return SsTableView::new_view(id_of(view_n), SsTableHandle{SsTableId::compacted(id_of(view_n + 1'000'000)), info, 2});
}

// Level-0 views numbered `first_view` on (newest first) and runs with the
// given ids and sizes (newest first).
struct TreeSpec {
  std::string segment;
  std::vector<std::uint64_t> l0_sizes;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> runs;
  std::uint64_t first_view = 0;
};

Manifest manifest_of(const std::vector<TreeSpec>& trees) {
  Manifest m;
  for (const auto& spec : trees) {
    LsmTreeState tree;
    for (std::size_t i = 0; i < spec.l0_sizes.size(); ++i) tree.l0.push_back(sized(spec.first_view + i, spec.l0_sizes[i]));
    for (const auto& [id, size] : spec.runs) tree.compacted.push_back(SortedRun{id, {sized(900'000 + id, size)}});
    if (spec.segment.empty()) {
      m.core.set_tree(tree);
    } else {
      m.core.segments.push_back(Segment{Bytes::from_string(spec.segment), std::make_shared<LsmTreeState>(tree)});
    }
  }
  std::sort(m.core.segments.begin(), m.core.segments.end(),
            [](const Segment& a, const Segment& b) { return quarn::base::compare_bytes(a.prefix.view(), b.prefix.view()) < 0; });
  return m;
}

CompactorStateView view_of(Manifest manifest, std::vector<Compaction> active = {}) {
  CompactorStateView view;
  view.manifest = VersionedManifest{3, std::move(manifest)};
  view.compactions = VersionedCompactions{5, Compactions{}.with_compactions(std::move(active))};
  return view;
}

SizeTieredCompactionScheduler scheduler(std::uint64_t min = 4, std::uint64_t max = 8, float threshold = 4.0F,
                                        std::uint64_t cap = 4) {
  return SizeTieredCompactionScheduler(SizeTieredCompactionSchedulerOptions{min, max, threshold}, cap);
}

SourceId l0(std::uint64_t view_n) { return SourceId::sst_view(id_of(view_n)); }
SourceId sr(std::uint32_t id) { return SourceId::sorted_run(id); }
CompactionSpec tiered(std::string segment, std::vector<SourceId> sources, std::uint32_t destination) {
  return TieredCompactionSpec{Bytes::from_string(segment), std::move(sources), destination};
}
Compaction active(std::uint64_t id, CompactionSpec spec, S status = S::Running) {
  Compaction c = Compaction::new_compaction(id_of(10'000 + id), std::move(spec));
  c.status = status;
  return c;
}
std::vector<std::pair<std::uint32_t, std::uint64_t>> runs_of(std::vector<std::uint64_t> sizes,
                                                              std::uint32_t highest) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> runs;
  for (const auto size : sizes) runs.emplace_back(highest--, size);
  return runs;
}
std::vector<SourceId> l0_range(std::uint64_t from, std::uint64_t to) {
  std::vector<SourceId> ids;
  for (std::uint64_t n = from; n < to; ++n) ids.push_back(l0(n));
  return ids;
}

TEST(SizeTieredCompactionScheduler, Proposals) {
  const struct {
    const char* name;
    std::vector<TreeSpec> trees;
    std::vector<Compaction> active;
    SizeTieredCompactionScheduler scheduler;
    std::vector<CompactionSpec> expected;
  } cases[] = {
      {"three level-0 views stay", {{"", {1, 1, 1}, {}}}, {}, scheduler(), {}},
      {"the eight oldest of ten level-0 views become a new run above every id",
       {{"", std::vector<std::uint64_t>(10, 100), {{7, 100000}}, 0}, {"s", {}, {{12, 5}}}},
       {active(1, tiered("t", {sr(30)}, 30))},
       scheduler(),
       {tiered("", l0_range(2, 10), 31)}},
      {"four equal runs into the oldest", {{"", {}, runs_of({100, 100, 100, 100}, 4)}}, {}, scheduler(),
       {tiered("", {sr(4), sr(3), sr(2), sr(1)}, 1)}},
      {"growing runs never reach four", {{"", {}, runs_of({10, 100, 1000, 10000}, 4)}}, {}, scheduler(), {}},
      {"nine equal runs: the eight oldest", {{"", {}, runs_of(std::vector<std::uint64_t>(9, 100), 9)}}, {}, scheduler(),
       {tiered("", {sr(8), sr(7), sr(6), sr(5), sr(4), sr(3), sr(2), sr(1)}, 1)}},
      {"an active compaction's sources and destination stay out",
       {{"", {}, runs_of({100, 100, 100, 100}, 4)}},
       {active(1, tiered("", {sr(3)}, 3))},
       scheduler(2),
       {tiered("", {sr(2), sr(1)}, 1)}},
      {"an active level-0 compaction keeps its views and its new id",
       {{"", {1, 1, 1, 1, 1, 1}, {{4, 1}}}},
       {active(1, tiered("", l0_range(2, 6), 5), S::Submitted)},
       scheduler(2),
       {}},
      {"actives of another segment do not matter",
       {{"", {}, runs_of({100, 100, 100, 100}, 4)}, {"s", {}, {}}},
       {active(1, tiered("s", {sr(3)}, 3))},
       scheduler(),
       {tiered("", {sr(4), sr(3), sr(2), sr(1)}, 1)}},
      {"finished records are not active",
       {{"", {}, runs_of({100, 100, 100, 100}, 4)}},
       {active(1, tiered("", {sr(3)}, 3), S::Completed), active(2, tiered("", {sr(2)}, 2), S::Failed)},
       scheduler(),
       {tiered("", {sr(4), sr(3), sr(2), sr(1)}, 1)}},
      {"the cap is reached by an active compaction",
       {{"", std::vector<std::uint64_t>(10, 1), {}}},
       {active(1, tiered("s", {sr(3)}, 3), S::Compacted)},
       scheduler(4, 8, 4.0F, 1),
       {}},
      {"the tree with more level-0 views goes first",
       {{"", std::vector<std::uint64_t>(6, 1), {}, 0}, {"s", std::vector<std::uint64_t>(9, 1), {}, 100}},
       {},
       scheduler(4, 8, 4.0F, 1),
       {tiered("s", l0_range(101, 109), 0)}},
      {"both trees, most level-0 views first, then another pass",
       {{"", std::vector<std::uint64_t>(6, 1), {}, 0}, {"s", std::vector<std::uint64_t>(9, 1), {}, 100}},
       {},
       scheduler(4, 8, 4.0F, 8),
       {tiered("s", l0_range(101, 109), 0), tiered("", l0_range(0, 6), 1)}},
      {"a level-0 candidate that a full run would have to join waits",
       {{"", {10, 10, 10, 10}, {{4, 40}, {3, 40}, {2, 40}, {1, 40}}}},
       {},
       scheduler(4, 4),
       {tiered("", {sr(4), sr(3), sr(2), sr(1)}, 1)}},
      {"a level-0 candidate goes ahead while the run can still grow",
       {{"", {10, 10, 10, 10}, {{3, 40}, {2, 40}, {1, 40}}}},
       {},
       scheduler(4, 4),
       {tiered("", l0_range(0, 4), 4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto proposed = c.scheduler.propose(view_of(manifest_of(c.trees), c.active));
    std::vector<std::string> got, want;
    for (const auto& spec : proposed) got.push_back(spec.debug_string());
    for (const auto& spec : c.expected) want.push_back(spec.debug_string());
    EXPECT_EQ(got, want);
  }
}

TEST(SizeTieredCompactionScheduler, Validation) {
  const Manifest m =
      manifest_of({{"", {1, 1, 1}, {{7, 1}, {5, 1}, {2, 1}}, 0}, {"s", {1}, {{9, 1}}, 50}});
  const auto sched = scheduler();
  const struct {
    const char* name;
    CompactionSpec spec;
    std::string error;
    std::string log;
  } cases[] = {
      {"level-0 views only, any destination", tiered("", {l0(1), l0(2)}, 999), "", ""},
      {"runs into the lowest", tiered("", {sr(7), sr(5)}, 5), "", ""},
      {"across level 0 and runs", tiered("", {l0(2), sr(7), sr(5), sr(2)}, 2), "", ""},
      {"a segment's window", tiered("s", {l0(50), sr(9)}, 9), "", ""},
      {"a drain is not checked", DrainSegmentSpec{Bytes::from_string("nope"), {}}, "", ""},
      {"skipping a level-0 view", tiered("", {l0(0), l0(2)}, 10), "non-consecutive compaction sources",
       "submitted compaction is not a consecutive series of sources from db state: [SstView(" +
           id_of(0).to_string() + "), SstView(" + id_of(2).to_string() + ")] [SstView(" + id_of(0).to_string() +
           "), SstView(" + id_of(1).to_string() + "), SstView(" + id_of(2).to_string() +
           "), SortedRun(7), SortedRun(5), SortedRun(2)]"},
      {"out of order", tiered("", {sr(5), sr(7)}, 5), "non-consecutive compaction sources", ""},
      {"no sources", tiered("", {}, 5), "non-consecutive compaction sources", ""},
      {"a source of another tree", tiered("", {sr(9)}, 9), "non-consecutive compaction sources", ""},
      {"destination not the lowest", tiered("", {sr(7), sr(5)}, 7), "destination not the lowest-id SR among sources",
       "destination does not match lowest-id SR among sources: Some(7) 5"},
      {"unknown segment", tiered("q", {sr(1)}, 1), "unknown target segment",
       "submitted compaction targets unknown segment: b\"q\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    const auto result = sched.validate(view_of(m), c.spec);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::invalid());
    EXPECT_EQ(result.error().msg(), c.error);
    if (!c.log.empty()) {
      EXPECT_TRUE(capture.contains(Level::warn, kTarget, c.log));
    }
  }
}

TEST(SizeTieredCompactionScheduler, Generation) {
  const Manifest m = manifest_of({{"", {1}, {{9, 1}, {6, 1}, {2, 1}}, 0},
                                  {"a", {1, 1}, {}, 10},
                                  {"b", {}, {}, 20},
                                  {"c", {}, {{12, 1}}, 30}});
  const auto sched = scheduler();
  const auto debug = [](const std::vector<CompactionSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& s : specs) out.push_back(s.debug_string());
    return out;
  };
  const auto explicit_spec = tiered("zz", {sr(1)}, 1);
  EXPECT_EQ(debug(*sched.generate(view_of(m), {explicit_spec})), debug({explicit_spec}));
  EXPECT_EQ(debug(*sched.generate(view_of(m), {CompactionRequest::Full{}})),
            debug({tiered("", {sr(9), sr(6), sr(2)}, 2), tiered("c", {sr(12)}, 12)}));
  EXPECT_EQ(debug(*sched.generate(view_of(m), {CompactionRequest::FullSegment{Bytes::from_string("c")}})),
            debug({tiered("c", {sr(12)}, 12)}));
  const struct {
    const char* segment;
    std::string log;
  } failures[] = {
      {"q", "rejected full-segment compaction: unknown segment b\"q\""},
      {"a",
       "rejected full-segment compaction: segment b\"a\" has L0 SSTs but no sorted runs to merge; L0 SSTs are not "
       "eligible inputs"},
      {"b", ""},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.segment);
    LogCapture capture;
    const auto result = sched.generate(view_of(m), {CompactionRequest::FullSegment{Bytes::from_string(f.segment)}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().msg(), "invalid compaction");
    EXPECT_EQ(result.error().kind(), Error(VorelDBError(VorelDBError::Code::InvalidCompaction)).kind());
    std::size_t errors = 0;
    for (const auto& entry : capture.entries()) errors += entry.level == Level::err ? 1 : 0;
    if (f.log.empty()) {
      EXPECT_EQ(errors, 0u);
    } else {
      EXPECT_TRUE(capture.contains(Level::err, kCompactorLogTarget, f.log));
    }
  }
}

TEST(SizeTieredCompactionScheduler, PlanFullTree) {
  EXPECT_EQ(plan_full_tree({}, manifest_of({{"", {1, 2}, {}}}).core.tree()), std::nullopt);
  const auto plan = plan_full_tree(Bytes::from_string("p").view(), manifest_of({{"", {1}, {{9, 1}, {6, 1}, {2, 1}}}}).core.tree());
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(*plan, tiered("p", {sr(9), sr(6), sr(2)}, 2));
}

TEST(SizeTieredCompactionScheduler, SizeBoundMatchesPythonFloatRounding) {
  const std::vector<std::uint64_t> sizes = {0,
                                            1,
                                            (1ULL << 24) - 1,
                                            1ULL << 24,
                                            (1ULL << 24) + 1,
                                            (1ULL << 24) + 3,
                                            (1ULL << 53) - 1,
                                            (1ULL << 53) + 1,
                                            (1ULL << 53) + 3,
                                            (1ULL << 63) - 1,
                                            1ULL << 63,
                                            (1ULL << 63) + (1ULL << 39) + 1,
                                            std::numeric_limits<std::uint64_t>::max()};
  const std::vector<float> thresholds = {4.0F, 0.1F, 1e30F, std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(), -1.0F, 1.0F};
  std::ostringstream input;
  std::vector<std::uint64_t> ours;
  for (const float t : thresholds) {
    for (const auto n : sizes) {
      input << std::hex << std::bit_cast<std::uint32_t>(t) << std::dec << " " << n << "\n";
      ours.push_back(include_size_bound(t, n));
    }
  }
  const std::string oracle = quarn::testing::run_python_code(R"(
import math, struct, sys

def f32(x):
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)

def int_to_f32(n):
    # Round an integer to 24 significant bits, ties to even, exactly.
    shift = n.bit_length() - 24
    if shift <= 0:
        return float(n)
    q, r = divmod(n, 1 << shift)
    half = 1 << (shift - 1)
    if r > half or (r == half and q & 1):
        q += 1
    return float(q << shift)

for line in sys.stdin:
    bits, n = line.split()
    t = struct.unpack('<f', struct.pack('<I', int(bits, 16)))[0]
    product = f32(t * int_to_f32(int(n)))  # exact in a double, then rounded once
    if math.isnan(product) or product <= 0:
        bound = 0
    elif product >= 2.0 ** 64:
        bound = 2 ** 64 - 1
    else:
        bound = int(product)
    print(bound)
)",
                                                             input.str());
  std::istringstream lines(oracle);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    std::uint64_t expected = 0;
    ASSERT_TRUE(static_cast<bool>(lines >> expected)) << "oracle answered too few lines";
    EXPECT_EQ(ours[i], expected) << "threshold " << thresholds[i / sizes.size()] << " size " << sizes[i % sizes.size()];
  }
  // The Python rounding the bound relies on: 2^24 + 1 is no float.
  EXPECT_EQ(include_size_bound(1.0F, (1ULL << 24) + 1), 1ULL << 24);
  EXPECT_TRUE(fits_under(400, 100, 4.0F));
  EXPECT_FALSE(fits_under(401, 100, 4.0F));
}

TEST(SizeTieredCompactionScheduler, BuildAndCheckWithoutAndWithTreeState) {
  std::vector<CompactionSource> sources;
  for (const auto& [id, size] : std::vector<std::pair<std::uint32_t, std::uint64_t>>{{5, 100}, {4, 300}, {3, 1300}, {2, 50}}) {
    sources.push_back({sr(id), size});
  }
  const auto ids = [](const std::deque<CompactionSource>& run) {
    std::vector<std::uint32_t> out;
    for (const auto& s : run) out.push_back(s.source.run_id());
    return out;
  };
  // 300 fits under 4 × 100; 1300 does not fit under 4 × 100.
  EXPECT_EQ(ids(build_compactable_run(sources, 0, nullptr, 4.0F)), (std::vector<std::uint32_t>{5, 4}));
  EXPECT_EQ(ids(build_compactable_run(sources, 2, nullptr, 4.0F)), (std::vector<std::uint32_t>{3, 2}));
  EXPECT_TRUE(build_compactable_run(sources, 4, nullptr, 4.0F).empty());
  TreeState state;
  state.max_compaction_sources = 8;
  state.include_size_threshold = 4.0F;
  state.in_use.insert(sr(2));
  // Run 2 is in use, so [3, 2] cannot form and run 3 stands alone.
  EXPECT_EQ(ids(build_compactable_run(sources, 2, &state, 4.0F)), (std::vector<std::uint32_t>{3}));
  state.in_use.insert(sr(3));
  EXPECT_TRUE(build_compactable_run(sources, 2, &state, 4.0F).empty());
  // Next source fits under the run's total and starts a full run: wait for it.
  const std::vector<CompactionSource> one{{sr(9), 100}};
  const CompactionSource next{sr(8), 100};
  state.runs_by_sr[8] = std::deque<CompactionSource>(8, next);
  EXPECT_FALSE(state.check_compaction(one, 9, &next));
  state.runs_by_sr[8].pop_back();
  EXPECT_TRUE(state.check_compaction(one, 9, &next));
  const CompactionSource big{sr(8), 401};
  EXPECT_TRUE(state.check_compaction(one, 9, &big));
  EXPECT_FALSE(state.check_compaction(one, 3, nullptr));  // destination in use
  const std::vector<CompactionSource> with_view{{l0(1), 1}};
  EXPECT_THROW(build_compactable_run(with_view, 0, nullptr, 4.0F), quarn::base::ProgramFault);
}

TEST(SizeTieredCompactionSchedulerSupplier, CorrectsOptionsBelowTheirMinimums) {
  const struct {
    std::map<std::string, std::string> options;
    std::uint64_t min;
    std::uint64_t max;
    std::vector<std::string> warnings;
  } cases[] = {
      {{}, 4, 8, {}},
      {{{"min_compaction_sources", "2"}, {"max_compaction_sources", "3"}, {"include_size_threshold", "1.5"}}, 2, 3, {}},
      {{{"min_compaction_sources", "0"}}, 1, 8, {"min_compaction_sources 0 is below the least of 1; using 1"}},
      {{{"max_compaction_sources", "0"}}, 4, 2, {"max_compaction_sources 0 is below the least of 2; using 2"}},
      {{{"max_compaction_sources", "1"}}, 4, 2, {"max_compaction_sources 1 is below the least of 2; using 2"}},
  };
  for (const auto& c : cases) {
    CompactorOptions options;
    options.scheduler_options = c.options;
    options.max_concurrent_compactions = 6;
    LogCapture capture;
    const auto built = SizeTieredCompactionSchedulerSupplier().compaction_scheduler(options);
    const auto& sched = dynamic_cast<const SizeTieredCompactionScheduler&>(*built);
    EXPECT_EQ(sched.options().min_compaction_sources, c.min);
    EXPECT_EQ(sched.options().max_compaction_sources, c.max);
    EXPECT_EQ(sched.max_concurrent_compactions(), 6u);
    for (const auto& warning : c.warnings) EXPECT_TRUE(capture.contains(Level::warn, kTarget, warning));
  }
}

// Random trees and active compactions: every proposal is valid, disjoint
// from what is in use, under the cap; applying proposals again and again
// comes to rest.
TEST(SizeTieredCompactionScheduler, PropertiesOverRandomTrees) {
  std::mt19937_64 random(20261217);
  const auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(random);
  };
  const float kThresholds[] = {0.5F, 1.0F, 2.0F, 4.0F};
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    std::uint32_t next_run = 1;
    std::uint64_t next_view = 0;
    std::vector<TreeSpec> trees;
    const std::uint64_t segments = pick(0, 3);
    for (std::uint64_t t = 0; t <= segments; ++t) {
      TreeSpec tree{t == 0 ? std::string() : std::string(1, static_cast<char>('a' + t)), {}, {}, next_view};
      const std::uint64_t views = pick(0, 14);
      for (std::uint64_t v = 0; v < views; ++v) tree.l0_sizes.push_back(pick(1, 1000));
      next_view += views;
      const std::uint64_t runs = pick(0, 12);
      std::vector<std::pair<std::uint32_t, std::uint64_t>> ascending;
      for (std::uint64_t r = 0; r < runs; ++r) {
        next_run += static_cast<std::uint32_t>(pick(1, 3));
        ascending.emplace_back(next_run, pick(1, 100'000));
      }
      tree.runs.assign(ascending.rbegin(), ascending.rend());
      trees.push_back(tree);
    }
    const std::uint64_t min = pick(1, 5);
    const std::uint64_t max = pick(2, 9);
    const auto sched = scheduler(min, max, kThresholds[pick(0, 3)], pick(1, 12));
    const Manifest manifest = manifest_of(trees);

    // Active compactions: a random share of what an unloaded scheduler picks.
    std::vector<Compaction> actives;
    const auto unloaded = scheduler(min, max, sched.options().include_size_threshold, 100);
    std::uint64_t n = 0;
    for (const auto& spec : unloaded.propose(view_of(manifest))) {
      if (pick(0, 2) == 0) actives.push_back(active(n++, spec, static_cast<S>(pick(0, 3))));
    }
    const CompactorStateView view = view_of(manifest, actives);
    const auto proposed = sched.propose(view);

    EXPECT_LE(proposed.size() + actives.size(), std::max<std::uint64_t>(sched.max_concurrent_compactions(), actives.size()));
    if (actives.size() >= sched.max_concurrent_compactions()) {
      EXPECT_TRUE(proposed.empty());
    }
    std::set<std::uint32_t> destinations;
    for (const auto& a : actives) destinations.insert(*a.spec.destination());
    std::map<Bytes, std::vector<SourceId>> used;
    for (const auto& a : actives) {
      auto& list = used[a.spec.segment()];
      list.insert(list.end(), a.spec.sources().begin(), a.spec.sources().end());
      list.push_back(sr(*a.spec.destination()));
    }
    for (const auto& spec : proposed) {
      SCOPED_TRACE(spec.display());
      EXPECT_TRUE(sched.validate(view, spec).has_value());
      EXPECT_LE(spec.sources().size(), max);
      EXPECT_TRUE(destinations.insert(*spec.destination()).second) << "destination used twice";
      auto& list = used[spec.segment()];
      std::vector<SourceId> mine = spec.sources();
      mine.push_back(sr(*spec.destination()));
      const bool has_dest_source = std::find(spec.sources().begin(), spec.sources().end(), mine.back()) != spec.sources().end();
      for (std::size_t i = 0; i < mine.size(); ++i) {
        if (i + 1 == mine.size() && has_dest_source) break;  // a run merged into itself
        EXPECT_EQ(std::find(list.begin(), list.end(), mine[i]), list.end()) << mine[i].debug_string() << " in use";
      }
      list.insert(list.end(), mine.begin(), mine.end());
    }

    // Apply every proposal (output of the summed size) until nothing is proposed.
    Compactions none;
    CompactorState state(DirtyObject<Manifest>{MonotonicId{1}, manifest}, DirtyObject<Compactions>{MonotonicId{1}, none});
    std::uint64_t next_id = 100;
    int rounds = 0;
    for (;; ++rounds) {
      ASSERT_LT(rounds, 500) << "proposals never came to rest";
      const CompactorStateView current = CompactorStateView::from(state);
      const auto specs = sched.propose(current);
      if (specs.empty()) break;
      for (const auto& spec : specs) {
        ASSERT_TRUE(sched.validate(current, spec).has_value());
        const Compaction record = Compaction::new_compaction(id_of(next_id++), spec);
        std::uint64_t total = 0;
        for (const auto& v : record.get_l0_sst_views(state.manifest().value.core)) total += v.estimate_size();
        for (const auto& r : record.get_sorted_runs(state.manifest().value.core)) total += r.estimate_size();
        ASSERT_TRUE(state.add_compaction(record).has_value());
        state.finish_compaction(record.id, SortedRun{*spec.destination(), {sized(2'000'000 + next_id, total)}});
        ASSERT_EQ(state.compactions().value.recent_compactions.at(record.id).status, S::Completed);
      }
    }
  }
}

}  // namespace
}  // namespace voreldb
