// Crash recovery: a child process writes seeded batches through the
// local-directory store and is killed, at a chosen point of the write path
// or by this process after a seeded number of batches. Each time the
// database is reopened here, and its contents must equal the model after
// some prefix of the started batches that holds every acknowledged one;
// gets and scans in both orders must agree, and no open may fail. The
// model continues from the prefix found.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crash_workload.h"
#include "objstore/local_store.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"

extern char** environ;

namespace voreldb::crash_testing {
namespace {

// One child's report.
struct Report {
  bool opened = false;
  std::optional<std::string> open_error;
  std::vector<std::uint64_t> started;
  std::vector<std::uint64_t> acknowledged;
  std::optional<std::string> write_error;
};

class Child {
 public:
  Child(const std::string& root, std::uint64_t seed, std::uint64_t first, std::uint64_t count,
        std::string_view point, std::uint64_t hit, std::string_view end) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::vector<std::string> args = {QUARN_CRASH_CHILD, root, std::to_string(seed), std::to_string(first),
                                           std::to_string(count), std::string(point), std::to_string(hit),
                                           std::string(end)};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, QUARN_CRASH_CHILD, &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~Child() {
    kill();
    wait();
    if (out_) std::fclose(out_);
  }

  // The next line, or none at the end of the output.
  std::optional<std::string> line() {
    char* buffer = nullptr;
    std::size_t size = 0;
    const ssize_t n = ::getline(&buffer, &size, out_);
    std::optional<std::string> result;
    if (n > 0) result = std::string(buffer, static_cast<std::size_t>(n - 1));
    std::free(buffer);
    return result;
  }
  // Reads and records lines until the output ends, or `stop` says so.
  template <class Stop>
  void read_until(Stop stop) {
    while (!stop(report)) {
      auto text = line();
      if (!text) return;
      record(*text);
    }
  }
  void kill() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
  }
  void wait() {
    if (pid_ <= 0 || reaped_) return;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }

  Report report;

 private:
  void record(const std::string& text) {
    if (text == "O") {
      report.opened = true;
    } else if (text.starts_with("X ")) {
      report.open_error = text.substr(2);
    } else if (text.starts_with("S ")) {
      report.started.push_back(std::stoull(text.substr(2)));
    } else if (text.starts_with("A ")) {
      report.acknowledged.push_back(std::stoull(text.substr(2)));
    } else if (text.starts_with("E ")) {
      report.write_error = text.substr(2);
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  FILE* out_ = nullptr;
};

struct Reopened {
  Model by_get;
  Model ascending;
  Model descending;
  std::vector<std::string> descending_keys;
};

// Everything the reopened database holds, read three ways.
Reopened read_all(const Db& db) {
  Reopened result;
  const DbInner& inner = *db.inner();
  const auto view = inner.state->view();
  for (int k = 0; k < kKeySpace; ++k) {
    const std::string key = fmt::format("k{:02}", k);
    auto found = inner.reader->get_key_value_with_options(quarn::base::as_bytes(key), ReadOptions{}, view,
                                                          std::nullopt, std::nullopt);
    EXPECT_TRUE(found.has_value()) << found.error().to_string();
    if (found && *found) result.by_get[key] = std::string((*found)->value.as_string_view());
  }
  for (IterationOrder order : {IterationOrder::Ascending, IterationOrder::Descending}) {
    ScanOptions options;
    options.order = order;
    auto scan = inner.reader->scan_with_options(BytesRange::unbounded(), options, view, std::nullopt, std::nullopt,
                                                std::nullopt);
    EXPECT_TRUE(scan.has_value()) << scan.error().to_string();
    if (!scan) continue;
    for (;;) {
      auto row = scan->next();
      EXPECT_TRUE(row.has_value()) << row.error().msg();
      if (!row || !*row) break;
      std::string key((*row)->key.as_string_view());
      std::string value((*row)->value.as_string_view());
      if (order == IterationOrder::Ascending) {
        result.ascending[key] = value;
      } else {
        result.descending_keys.push_back(key);
        result.descending[key] = value;
      }
    }
  }
  return result;
}

// The candidate states after one writer's run: the model after every
// acknowledged batch, and after the one batch that may have been in
// flight. Batches run one at a time, so nothing else is possible.
std::vector<std::pair<Model, std::uint64_t>> candidates(const Model& model, std::uint64_t seed, const Report& report) {
  Model acked = model;
  for (std::uint64_t n : report.acknowledged) apply_ops(acked, batch_ops(seed, n));
  std::vector<std::pair<Model, std::uint64_t>> result = {{acked, report.acknowledged.size()}};
  if (report.started.size() > report.acknowledged.size()) {
    Model with_last = acked;
    apply_ops(with_last, batch_ops(seed, report.started.back()));
    result.emplace_back(std::move(with_last), report.started.size());
  }
  return result;
}

class Harness {
 public:
  explicit Harness(std::uint64_t seed) : seed_(seed), rng_(seed) {
    root_ = std::filesystem::temp_directory_path() / fmt::format("quarn_crash_{}_{}", ::getpid(), seed);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~Harness() { std::filesystem::remove_all(root_); }

  // Opens the database here, checks it against the candidates, keeps the
  // one that matched, and closes or drops it (seeded).
  void check(const std::vector<Model>& states, const std::string& what) {
    const std::string round = fmt::format("seed={} round={} {}", seed_, round_, what);
    std::fprintf(stderr, "crash round: %s\n", round.c_str());
    SCOPED_TRACE(round);
    auto local = quarn::objstore::LocalFileSystemStore::open(root_);
    ASSERT_TRUE(local.has_value());
    auto db = DbBuilder::create("db", *local).with_settings(crash_settings()).build();
    ASSERT_TRUE(db.has_value()) << db.error().msg();
    const Reopened got = read_all(*db);
    EXPECT_EQ(got.by_get, got.ascending);
    EXPECT_EQ(got.by_get, got.descending);
    EXPECT_TRUE(std::is_sorted(got.descending_keys.rbegin(), got.descending_keys.rend()));
    bool matched = false;
    for (const Model& state : states) {
      if (state == got.by_get) {
        model_ = state;
        matched = true;
        break;
      }
    }
    EXPECT_TRUE(matched) << "the reopened state is no allowed prefix (" << states.size() << " candidates)";
    if (!matched) model_ = got.by_get;  // go on from what is there, the failure is recorded
    if (rng_() % 2 == 0) {
      EXPECT_TRUE(db->close().has_value());
    }
  }

  // One child killed at a seeded point, or by this process after a seeded
  // number of started batches. `point` overrides the seeded choice.
  Report one_child(std::optional<std::string_view> forced_point, std::string& what) {
    const std::uint64_t count = 12 + rng_() % 20;
    const std::string_view point = forced_point ? *forced_point : kKillPoints[rng_() % kKillPoints.size()];
    const std::uint64_t hit = 1 + rng_() % 6;
    const std::uint64_t kill_after = point == "none" ? 1 + rng_() % count : UINT64_MAX;
    const std::string_view end = rng_() % 3 == 0 ? "close" : "exit";
    Child child(root_.string(), seed_, next_batch_, count, point, hit, end);
    child.read_until([&](const Report& r) { return r.started.size() >= kill_after; });
    child.kill();
    child.wait();
    child.read_until([](const Report&) { return false; });
    EXPECT_FALSE(child.report.open_error.has_value()) << *child.report.open_error;
    EXPECT_FALSE(child.report.write_error.has_value()) << *child.report.write_error;
    next_batch_ += count;
    what += fmt::format(" [point={} hit={} started={} acked={}]", point, hit, child.report.started.size(),
                        child.report.acknowledged.size());
    return child.report;
  }

  // One child, or two in a row without a reopen here in between: the
  // second then replays what the first left unflushed, and can die
  // between two replayed tables.
  void writers_in_a_row() {
    std::vector<Model> states = {model_};
    std::string what;
    const bool chain = rng_() % 3 == 0;
    for (int i = 0; i < (chain ? 2 : 1); ++i) {
      const Report report = one_child(chain && i == 1 ? std::optional<std::string_view>("replay_between")
                                                      : std::nullopt,
                                      what);
      std::vector<Model> next;
      for (const Model& state : states) {
        for (auto& [after, used] : candidates(state, seed_, report)) next.push_back(std::move(after));
      }
      states = std::move(next);
    }
    check(states, what);
    ++round_;
  }

  // A second writer opens while the first writes; both are killed. Every
  // batch the first made durable is below the second's fence, so the
  // state is the first's prefix followed by the second's.
  void two_writers() {
    const std::uint64_t second_first = next_batch_ + 1000;
    Report first_report;
    Report second_report;
    {
      Child first(root_.string(), seed_, next_batch_, 1000, "none", 0, "exit");
      const std::uint64_t acks_before = 1 + rng_() % 5;
      first.read_until([&](const Report& r) { return r.acknowledged.size() >= acks_before; });
      Child second(root_.string(), seed_, second_first, 1000, "none", 0, "exit");
      const std::uint64_t second_acks = 1 + rng_() % 8;
      second.read_until([&](const Report& r) { return r.acknowledged.size() >= second_acks; });
      first.kill();
      second.kill();
      first.wait();
      second.wait();
      first.read_until([](const Report&) { return false; });
      second.read_until([](const Report&) { return false; });
      first_report = first.report;
      second_report = second.report;
    }
    EXPECT_FALSE(second_report.open_error.has_value()) << *second_report.open_error;
    if (first_report.write_error) {
      EXPECT_EQ(*first_report.write_error, fmt::format("{} detected newer DB client", first_report.started.back()));
    }
    // What the first wrote after the fence failed, so its last started
    // batch is the only one in doubt.
    std::vector<Model> states;
    for (auto& [after_first, unused] : candidates(model_, seed_, first_report)) {
      for (auto& [state, used] : candidates(after_first, seed_, second_report)) states.push_back(std::move(state));
    }
    next_batch_ = second_first + 1000;
    check(states, fmt::format("two writers: first acked={} second acked={}", first_report.acknowledged.size(),
                              second_report.acknowledged.size()));
    ++round_;
  }

  void run(int rounds) {
    for (int i = 0; i < rounds && !::testing::Test::HasFatalFailure(); ++i) {
      if (rng_() % 5 == 0) {
        two_writers();
      } else {
        writers_in_a_row();
      }
    }
  }

 private:
  std::uint64_t seed_;
  std::mt19937_64 rng_;
  std::filesystem::path root_;
  Model model_;
  std::uint64_t next_batch_ = 1;
  int round_ = 0;
};

TEST(CrashRecovery, FixedSeeds) {
  for (std::uint64_t seed : {1, 2}) {
    Harness harness(seed);
    harness.run(6);
  }
}

TEST(CrashRecoverySlow, ManySeeds) {
  for (std::uint64_t seed = 100; seed < 120; ++seed) {
    Harness harness(seed);
    harness.run(40);
  }
}

}  // namespace
}  // namespace voreldb::crash_testing
