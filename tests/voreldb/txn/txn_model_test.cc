// Snapshot isolation against a model: several threads run random
// transactions, snapshots and plain write batches on one writer while
// memtables are flushed to level 0. Every thread logs what it saw; once all
// are done, a model holding the committed batches by sequence number checks
// every read, every commit outcome and the final store.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "txn_test_util.h"

namespace voreldb::txn_test {
namespace {

using Batch = std::map<std::string, std::optional<std::string>>;  // none: deleted

struct ReadSeen {
  std::uint64_t cap = 0;
  std::string key;
  std::optional<std::optional<std::string>> own;  // the reader's buffered operation
  std::optional<std::string> seen;
};

struct ScanSeen {
  std::uint64_t cap = 0;
  std::string start, end;  // [start, end)
  Batch own;               // the reader's buffered operations in the range
  std::vector<std::pair<std::string, std::string>> seen;
};

struct CommitSeen {
  std::uint64_t started = 0;
  std::set<std::string> written;
  std::set<std::string> read;                              // serializable only
  std::vector<std::pair<std::string, std::string>> ranges;  // serializable only
  bool empty = false;
  bool ok = false;
  std::uint64_t seq = 0;    // a written commit's sequence number
  std::uint64_t bound = 0;  // see `check_commit`
};

struct Log {
  std::vector<ReadSeen> reads;
  std::vector<ScanSeen> scans;
  std::vector<CommitSeen> commits;
};

std::string key_name(int n) { return "k" + std::to_string(n / 10) + std::to_string(n % 10); }

class ModelTest : public TxnTest {
 protected:
  static constexpr int kThreads = 4;
  static constexpr int kRounds = 120;
  static constexpr int kKeys = 16;

  void SetUp() override {
    WriterConfig config;
    config.with_flusher = true;
    config.settings.l0_max_ssts = 1000;
    config.settings.l0_max_ssts_per_key = 1000;
    writer = open(config);
  }

  void record(std::uint64_t seq, Batch batch) {
    std::lock_guard lock(model_mutex_);
    model_.emplace(seq, std::move(batch));
  }

  // The store at `cap`: the committed batches up to it, applied in order.
  std::map<std::string, std::string> state_at(std::uint64_t cap) const {
    std::map<std::string, std::string> state;
    for (const auto& [seq, batch] : model_) {
      if (seq > cap) break;
      for (const auto& [key, value] : batch) {
        if (value) {
          state[key] = *value;
        } else {
          state.erase(key);
        }
      }
    }
    return state;
  }

  void run_thread(int thread, Log& log) {
    std::mt19937 rng(1234 + thread);
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    int counter = 0;
    for (int round = 0; round < kRounds; ++round) {
      const int what = pick(10);
      if (what < 6) {
        run_transaction(thread, counter, rng, log);
      } else if (what < 8) {
        auto snapshot = db().snapshot();
        ASSERT_TRUE(snapshot.has_value());
        for (int i = 0; i < 3; ++i) {
          const std::string key = key_name(pick(kKeys));
          log.reads.push_back({(*snapshot)->seq(), key, std::nullopt, text((*snapshot)->get(quarn::base::as_bytes(key)))});
        }
        auto [start, end] = random_range(rng);
        log.scans.push_back({(*snapshot)->seq(), start, end, {}, pairs(drain((*snapshot)->scan(half_open(start, end))))});
      } else {
        WriteBatch batch;
        Batch model;
        for (int i = 0, n = 1 + pick(3); i < n; ++i) {
          const std::string key = key_name(pick(kKeys));
          if (pick(4) == 0) {
            ASSERT_TRUE(batch.del(quarn::base::as_bytes(key)).has_value());
            model[key] = std::nullopt;
          } else {
            const std::string value = "w" + std::to_string(thread) + "-" + std::to_string(counter++);
            ASSERT_TRUE(batch.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value)).has_value());
            model[key] = value;
          }
        }
        auto written = db().write_with_options(std::move(batch), kNoWait);
        ASSERT_TRUE(written.has_value()) << written.error().to_string();
        record(written->seq, std::move(model));
      }
    }
  }

  std::pair<std::string, std::string> random_range(std::mt19937& rng) const {
    int a = static_cast<int>(rng() % kKeys);
    int z = static_cast<int>(rng() % (kKeys + 1));
    if (a > z) std::swap(a, z);
    if (a == z) z = a + 1;
    return {key_name(a), key_name(z)};
  }

  static std::vector<std::pair<std::string, std::string>> pairs(const std::vector<std::string>& rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& row : rows) {
      const std::size_t eq = row.find('=');
      out.emplace_back(row.substr(0, eq), row.substr(eq + 1));
    }
    return out;
  }

  void run_transaction(int thread, int& counter, std::mt19937& rng, Log& log) {
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    const IsolationMode mode = pick(2) == 0 ? IsolationMode::Snapshot : IsolationMode::Serializable;
    auto begun = db().begin(mode);
    ASSERT_TRUE(begun.has_value());
    std::unique_ptr<DbTransaction> txn = std::move(*begun);
    const bool serializable = mode == IsolationMode::Serializable;
    CommitSeen commit;
    commit.started = txn->started_seq();
    Batch own;
    auto own_of = [&](const std::string& key) -> std::optional<std::optional<std::string>> {
      auto it = own.find(key);
      if (it == own.end()) return std::nullopt;
      return it->second;
    };
    for (int i = 0, n = 1 + pick(6); i < n; ++i) {
      const std::string key = key_name(pick(kKeys));
      switch (pick(5)) {
        case 0:
          log.reads.push_back({commit.started, key, own_of(key), text(txn->get(quarn::base::as_bytes(key)))});
          if (serializable) commit.read.insert(key);
          break;
        case 1: {
          const std::string other = key_name(pick(kKeys));
          const Bytes keys[] = {b(key), b(other)};
          auto values = txn->multi_get(keys);
          ASSERT_TRUE(values.has_value());
          for (std::size_t j = 0; j < 2; ++j) {
            const std::string name(keys[j].as_string_view());
            std::optional<std::string> seen;
            if ((*values)[j]) seen = std::string((*values)[j]->as_string_view());
            log.reads.push_back({commit.started, name, own_of(name), seen});
            if (serializable) commit.read.insert(name);
          }
          break;
        }
        case 2: {
          auto [start, end] = random_range(rng);
          Batch in_range;
          for (const auto& [k, value] : own) {
            if (k >= start && k < end) in_range[k] = value;
          }
          log.scans.push_back({commit.started, start, end, in_range, pairs(drain(txn->scan(half_open(start, end))))});
          if (serializable) commit.ranges.emplace_back(start, end);
          break;
        }
        case 3: {
          const std::string value = "t" + std::to_string(thread) + "-" + std::to_string(counter++);
          ASSERT_TRUE(txn->put(quarn::base::as_bytes(key), quarn::base::as_bytes(value)).has_value());
          own[key] = value;
          commit.written.insert(key);
          break;
        }
        default:
          ASSERT_TRUE(txn->del(quarn::base::as_bytes(key)).has_value());
          own[key] = std::nullopt;
          commit.written.insert(key);
          break;
      }
    }
    if (pick(5) == 0) {
      DbTransaction::rollback(std::move(txn));
      return;
    }
    commit.empty = own.empty();
    const std::uint64_t committed_before = inner().oracle->last_committed_seq();
    auto result = DbTransaction::commit_with_options(std::move(txn), kNoWait);
    if (result) {
      commit.ok = true;
      if (*result) {
        commit.seq = (*result)->seq;
        record(commit.seq, own);
      } else {
        commit.bound = committed_before;
      }
    } else {
      ASSERT_EQ(result.error().to_string(), "Transaction error: transaction conflict");
      commit.bound = commit.empty ? inner().oracle->last_committed_seq() : inner().oracle->last_seq();
    }
    log.commits.push_back(std::move(commit));
  }

  // Whether the committed batch at `seq` conflicts with the transaction.
  static bool conflicts(const CommitSeen& txn, const Batch& batch) {
    for (const auto& [key, value] : batch) {
      if (txn.written.contains(key) || txn.read.contains(key)) return true;
      for (const auto& [start, end] : txn.ranges) {
        if (key >= start && key < end) return true;
      }
    }
    return false;
  }

  // A written commit at S: no conflicting commit in (started, S). An empty
  // commit that passed: none in (started, bound], `bound` being the last
  // committed sequence before the call. A failure: one in (started, bound],
  // `bound` being the last sequence number handed out (or committed, for an
  // empty commit) after it returned.
  void check_commit(const CommitSeen& txn) const {
    bool found = false;
    const std::uint64_t upper = txn.ok && !txn.empty ? txn.seq - 1 : txn.bound;
    for (const auto& [seq, batch] : model_) {
      if (seq > txn.started && seq <= upper && conflicts(txn, batch)) found = true;
    }
    EXPECT_EQ(found, !txn.ok) << "started " << txn.started << ", seq " << txn.seq << ", bound " << txn.bound;
  }

  std::mutex model_mutex_;
  std::map<std::uint64_t, Batch> model_;  // guarded by model_mutex_ while threads run
};

TEST_F(ModelTest, EveryReadAndCommitAgreesWithTheCommittedBatches) {
  std::vector<Log> logs(kThreads);
  {
    std::latch start(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        run_thread(t, logs[t]);
      });
    }
    // Level-0 flushes while the threads run.
    for (int flush = 0; flush < 6; ++flush) flush_to_l0();
  }
  std::size_t reads = 0, scans = 0, commits = 0, failed = 0;
  for (const Log& log : logs) {
    for (const ReadSeen& read : log.reads) {
      std::optional<std::string> expected;
      if (read.own) {
        expected = *read.own;
      } else {
        const auto state = state_at(read.cap);
        if (auto it = state.find(read.key); it != state.end()) expected = it->second;
      }
      EXPECT_EQ(read.seen, expected) << read.key << " at " << read.cap;
      ++reads;
    }
    for (const ScanSeen& scan : log.scans) {
      auto state = state_at(scan.cap);
      for (const auto& [key, value] : scan.own) {
        if (value) {
          state[key] = *value;
        } else {
          state.erase(key);
        }
      }
      std::vector<std::pair<std::string, std::string>> expected;
      for (const auto& [key, value] : state) {
        if (key >= scan.start && key < scan.end) expected.emplace_back(key, value);
      }
      EXPECT_EQ(scan.seen, expected) << "[" << scan.start << ", " << scan.end << ") at " << scan.cap;
      ++scans;
    }
    for (const CommitSeen& commit : log.commits) {
      check_commit(commit);
      ++commits;
      failed += commit.ok ? 0 : 1;
    }
  }
  // The run exercised what it checks. How many commits conflict depends on
  // how the threads interleave; the interleaving tests fix the outcomes.
  EXPECT_GT(reads, 100u);
  EXPECT_GT(scans, 50u);
  EXPECT_LT(failed, commits);
  RecordProperty("conflicts", static_cast<int>(failed));

  auto last = db().snapshot();
  ASSERT_TRUE(last.has_value());
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [key, value] : state_at(UINT64_MAX)) expected.emplace_back(key, value);
  EXPECT_EQ(pairs(drain((*last)->scan(BytesRange::unbounded()))), expected);
  EXPECT_EQ((*last)->seq(), inner().oracle->last_committed_seq());
}

}  // namespace
}  // namespace voreldb::txn_test
