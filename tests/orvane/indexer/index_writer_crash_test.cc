// A writer killed at a seeded mutating call of its directory leaves an
// index that opens, whose content is that of the last acknowledged commit
// or of the one in flight, and that a new writer takes over, collecting
// every file no segment uses.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "indexer/crash_flow.h"
#include "indexer/writer_fixture.h"

namespace orvane {
namespace {

using indexer_testing::ok;
using indexer_testing::WriterFixture;

struct HelperRun {
  int acknowledged = -1;  // the last round whose commit was acknowledged
  std::uint64_t calls = 0;
  bool killed = false;
  int exit_code = 0;
};

HelperRun run_helper(const std::string& folder, std::uint64_t seed, std::uint64_t kill_at) {
  const std::string command =
      std::string("'") + ORVANE_CRASH_WRITER + "' '" + folder + "' " + std::to_string(seed) + " " + std::to_string(kill_at);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start the crash writer");
  HelperRun run;
  char line[128];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream words(line);
    std::string what;
    std::uint64_t value = 0;
    words >> what >> value;
    if (what == "commit") run.acknowledged = static_cast<int>(value);
    if (what == "calls") run.calls = value;
  }
  const int status = ::pclose(pipe);
  // popen's shell reports a child killed by a signal as 128 + the signal.
  run.killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
               (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Whether the helper was killed.
bool check_seed(std::uint64_t seed, std::uint64_t kill_at) {
  SCOPED_TRACE(::testing::Message() << "seed " << seed << ", killed at call " << kill_at);
  WriterFixture fixture;
  const HelperRun run = run_helper(fixture.path(), seed, kill_at);
  EXPECT_TRUE(run.killed || run.exit_code == 0) << "exit code " << run.exit_code;
  const std::vector<std::multiset<std::uint64_t>> models = indexer_testing::crash_models(seed);

  const Index reopened = fixture.reopen();  // meta.json parses
  const std::multiset<std::uint64_t> live = WriterFixture::live_ids(reopened);  // every segment opens
  const std::size_t acknowledged = static_cast<std::size_t>(run.acknowledged + 1);
  const bool at_acknowledged = live == models[acknowledged];
  const bool at_in_flight = acknowledged + 1 < models.size() && live == models[acknowledged + 1];
  EXPECT_TRUE(at_acknowledged || at_in_flight) << "acknowledged round " << run.acknowledged;

  // A new writer takes the lock; its commit leaves only living files (and
  // the temporary file of an atomic write cut short, which no layer owns).
  {
    IndexWriter writer = ok(reopened.writer_with_num_threads(1, 15'000'000));
    writer.set_merge_policy(std::make_shared<NoMergePolicy>());
    ok(writer.commit());
  }
  std::set<std::string> living = {"meta.json", ".managed.json", ".orvane-writer.lock", ".orvane-meta.lock"};
  for (const SegmentMeta& meta : ok(fixture.reopen().searchable_segment_metas())) {
    for (const std::string& file : meta.list_files()) living.insert(file);
  }
  for (const std::string& file : fixture.folder_files()) {
    if (!file.starts_with(".tmp")) {
      EXPECT_TRUE(living.contains(file)) << file;
    }
  }
  EXPECT_EQ(WriterFixture::live_ids(fixture.reopen()), live);
  return run.killed;
}

std::uint64_t total_calls(std::uint64_t seed) {
  WriterFixture fixture;
  const HelperRun run = run_helper(fixture.path(), seed, 0);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.acknowledged, indexer_testing::kCrashRounds - 1);
  EXPECT_GT(run.calls, 0u);
  return run.calls;
}

void sweep(std::uint64_t seeds) {
  const std::uint64_t calls = total_calls(0);
  ASSERT_GT(calls, 0u);
  std::uint64_t killed = 0;
  for (std::uint64_t seed = 0; seed < seeds; ++seed) {
    if (check_seed(seed, 1 + (seed * 2654435761u + 97) % calls)) ++killed;
  }
  // Runs differ in their number of calls (merges), so a late kill point may
  // not be reached; most are.
  EXPECT_GE(killed * 2, seeds);
}

TEST(WriterCrash, AnUninterruptedRunCommitsEveryRound) {
  WriterFixture fixture;
  const HelperRun run = run_helper(fixture.path(), 3, 0);
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(WriterFixture::live_ids(fixture.reopen()), indexer_testing::crash_models(3).back());
}

TEST(WriterCrash, ShortSeedSweep) { sweep(8); }

TEST(WriterCrash, DISABLED_LongSeedSweep) { sweep(120); }

}  // namespace
}  // namespace orvane
