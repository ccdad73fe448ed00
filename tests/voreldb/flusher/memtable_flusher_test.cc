// The memtable flusher end to end on a writer: frozen memtables reach level
// 0 and a written manifest version, read back through a fresh `Reader`
// equal to a model that the writer's own reads also match; flush answers; operand folding; retried uploads; a
// compactor's version in between; a newer writer fencing the older one.
#include "voreldb/flusher/memtable_flusher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>

#include "../compactor/compaction_rig.h"
#include "../db/writer_fixture.h"
#include "../reader/reader_test_util.h"
#include "base/logging.h"
#include "base/waker.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "voreldb/txn/db_snapshot.h"

namespace voreldb {
namespace {

using namespace writer_testing;
using quarn::base::Bytes;
using reader_test::ConcatMergeOperator;

// Acknowledged once applied; durability comes from the flushes.
const WriteOptions kApplied{0, false};

WriterConfig flushing(std::uint64_t l0_sst_size_bytes = 67'108'864) {
  WriterConfig config;
  config.with_flusher = true;
  config.settings.l0_sst_size_bytes = l0_sst_size_bytes;
  // No compactor runs: level 0 must never reach its limit in these tests.
  config.settings.l0_max_ssts = 1'000'000;
  config.settings.l0_max_ssts_per_key = 1'000'000;
  config.settings.manifest_poll_interval = std::chrono::milliseconds(5);
  config.merge_operator = std::make_shared<ConcatMergeOperator>();
  return config;
}

std::expected<StoredManifest, VorelDBError> stored_manifest(const std::shared_ptr<os::ObjectStore>& store) {
  static std::stop_source stop;
  return StoredManifest::load(make_manifest_store(store, stop.get_token()),
                              std::make_shared<quarn::base::MonotonicClock>());
}

// Every visible key and value of the stored manifest, through a fresh Reader.
// With a clock, rows whose expiry time has come on it are left out.
std::map<std::string, std::string> read_stored(const std::shared_ptr<os::ObjectStore>& store,
                                               std::shared_ptr<const SystemClock> clock = nullptr) {
  auto stored = stored_manifest(store);
  EXPECT_TRUE(stored.has_value());
  if (!stored) return {};
  reader_test::TestState state;
  state.manifest = stored->manifest().core;
  auto oracle = std::make_shared<reader_test::TestOracle>();
  oracle->committed = UINT64_MAX;
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  Reader reader(make_table_store(store),
                DbStats::create(MetricsRecorderHelper(recorder, MetricLevel::Info)),
                clock ? std::make_shared<const MonotonicClock>(clock, 0) : nullptr, oracle,
                std::make_shared<ConcatMergeOperator>());
  auto it = reader.scan_with_options(BytesRange::unbounded(), {}, state, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(it.has_value());
  std::map<std::string, std::string> rows;
  if (!it) return rows;
  for (;;) {
    auto row = it->next();
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return rows;
    rows.emplace(std::string((*row)->key.as_string_view()), std::string((*row)->value.as_string_view()));
  }
}

// Flushes the WAL and freezes the memtable, then waits for level 0.
std::expected<FlushResult, VorelDBError> flush_all(TestWriter& writer) {
  QUARN_TRY(writer.inner().request_batch_writer_flush(true));
  return writer.flusher->flush(true);
}

std::size_t l0_tables(const Manifest& manifest) {
  std::size_t n = 0;
  for (const LsmTreeState* tree : manifest.core.trees()) n += tree->l0.size();
  return n;
}

// How compaction runs beside the writer in a model case: not at all, driven
// step by step by the test, or as tasks ticking every millisecond.
enum class Compacting { Off, Driven, Tasks };

struct ModelCase {
  const char* name;
  bool local_directory;
  bool segmented;
  Compacting compacting = Compacting::Off;
};

using Bound = BytesRange::Bound;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A bound as the model reads it: unbounded, included or excluded.
struct ModelBound {
  enum class Kind { Unbounded, Included, Excluded } kind = Kind::Unbounded;
  std::string key;

  Bound bound() const {
    const std::vector<std::uint8_t> bytes(key.begin(), key.end());
    switch (kind) {
      case Kind::Included: return Bound::included(bytes);
      case Kind::Excluded: return Bound::excluded(bytes);
      case Kind::Unbounded: break;
    }
    return Bound::unbounded();
  }
  bool admits_from_below(const std::string& k) const {
    return kind == Kind::Unbounded || (kind == Kind::Included ? k >= key : k > key);
  }
  bool admits_from_above(const std::string& k) const {
    return kind == Kind::Unbounded || (kind == Kind::Included ? k <= key : k < key);
  }
};

// No key lies between the bounds (the keys used never hold a zero byte, so
// no bound has an immediate successor that matters).
bool model_range_is_empty(const ModelBound& start, const ModelBound& end) {
  if (start.kind == ModelBound::Kind::Unbounded || end.kind == ModelBound::Kind::Unbounded) return false;
  if (start.key != end.key) return start.key > end.key;
  return start.kind == ModelBound::Kind::Excluded || end.kind == ModelBound::Kind::Excluded;
}

// The model's rows whose key starts with `prefix` and whose remainder lies
// between the bounds, in `order`.
Pairs model_scan(const std::map<std::string, std::string>& model, const std::string& prefix,
                 const ModelBound& start, const ModelBound& end, IterationOrder order) {
  Pairs out;
  for (const auto& [key, value] : model) {
    if (!key.starts_with(prefix)) continue;
    const std::string rest = key.substr(prefix.size());
    if (start.admits_from_below(rest) && end.admits_from_above(rest)) out.emplace_back(key, value);
  }
  if (order == IterationOrder::Descending) std::reverse(out.begin(), out.end());
  return out;
}

std::string random_key(std::mt19937_64& rng) {
  return std::string(1, static_cast<char>('a' + rng() % 3)) + "/" + std::to_string(rng() % 40);
}

// A random bound over whole keys, key heads ("b", "b/1") or, relative to a
// prefix, digit strings.
ModelBound random_bound(std::mt19937_64& rng, bool relative) {
  ModelBound bound;
  bound.kind = static_cast<ModelBound::Kind>(rng() % 3);
  if (relative) {
    bound.key = std::to_string(rng() % 40);
  } else if (rng() % 2 == 0) {
    bound.key = random_key(rng);
  } else {
    bound.key = std::string(1, static_cast<char>('a' + rng() % 4));
    if (rng() % 2 == 0) bound.key += "/" + std::to_string(rng() % 4);
  }
  return bound;
}

std::optional<std::string> as_text(const std::optional<Bytes>& value) {
  if (!value) return std::nullopt;
  return std::string(value->as_string_view());
}

// Drains a scan; "error: <text>" in place of the rows when it fails.
Pairs scan_answer(std::expected<DbIterator, Error> it) {
  if (!it) return {{"error", it.error().to_string()}};
  return reader_test::drain_pairs(*it);
}

// Every write in sequence order, for reads at a snapshot's sequence number
// and for writes with an expiry time. An entry whose time has come is
// either still applied as written or expired: a value turned into a
// delete, an operand dropped (compaction and reads may each have expired
// it, or not yet).
class History {
 public:
  enum class Kind { Put, Delete, Merge };
  struct Write {
    std::uint64_t seq = 0;
    Kind kind = Kind::Put;
    std::string value;
    std::optional<std::int64_t> expire_at;
  };
  using Answer = std::optional<std::string>;

  void add(const std::string& key, Write write) { writes_[key].push_back(std::move(write)); }

  // The writes of `key`, for failure messages.
  std::string describe(const std::string& key) const {
    std::string text;
    const auto found = writes_.find(key);
    if (found == writes_.end()) return text;
    for (const Write& write : found->second) {
      text += fmt::format(
          " [seq {} {} {}{}]", write.seq,
          write.kind == Kind::Put      ? "put"
          : write.kind == Kind::Delete ? "delete"
                                       : "merge",
          write.value,
          write.expire_at ? fmt::format(" expires {}", *write.expire_at) : std::string());
    }
    return text;
  }

  // The answers a read of `key` at `seq` may give at time `now`: exactly one
  // without an entry whose time has come; else one per subset of those
  // entries expired.
  std::set<Answer> allowed(const std::string& key, std::uint64_t seq, std::int64_t now) const {
    const auto found = writes_.find(key);
    if (found == writes_.end()) return {std::nullopt};
    std::vector<const Write*> visible;
    std::vector<std::size_t> due;
    for (const Write& write : found->second) {
      if (write.seq > seq) break;
      if (write.expire_at && *write.expire_at <= now) due.push_back(visible.size());
      visible.push_back(&write);
    }
    // Few writes per key carry an expiry; the enumeration stays small.
    EXPECT_LE(due.size(), 12u) << key;
    std::set<Answer> answers;
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << std::min<std::size_t>(due.size(), 12));
         ++mask) {
      std::vector<bool> expired(visible.size(), false);
      for (std::size_t bit = 0; bit < due.size() && bit < 12; ++bit)
        expired[due[bit]] = ((mask >> bit) & 1) != 0;
      Answer answer;
      for (std::size_t i = 0; i < visible.size(); ++i) {
        const Write& write = *visible[i];
        if (write.kind == Kind::Delete || (expired[i] && write.kind == Kind::Put)) {
          answer.reset();
        } else if (expired[i]) {
          continue;
        } else if (write.kind == Kind::Put) {
          answer = write.value;
        } else {
          answer = answer.value_or("") + write.value;
        }
      }
      answers.insert(answer);
    }
    return answers;
  }

  // Every key with an answer once every due entry expired.
  std::map<std::string, std::string> expired_all(std::int64_t now) const {
    std::map<std::string, std::string> rows;
    for (const auto& [key, writes] : writes_) {
      std::optional<std::string> answer;
      for (const Write& write : writes) {
        const bool due = write.expire_at && *write.expire_at <= now;
        if (write.kind == Kind::Delete || (due && write.kind == Kind::Put)) {
          answer.reset();
        } else if (due) {
          continue;
        } else if (write.kind == Kind::Put) {
          answer = write.value;
        } else {
          answer = answer.value_or("") + write.value;
        }
      }
      if (answer) rows.emplace(key, *answer);
    }
    return rows;
  }

  // Checks a scan's rows: ascending or descending as asked, only keys the
  // bounds admit, each with an allowed answer, and no key missing whose
  // answers all hold a value.
  void expect_scan(const Pairs& got, const std::string& prefix, const ModelBound& start,
                   const ModelBound& end, IterationOrder order, std::uint64_t seq,
                   std::int64_t now) const {
    std::map<std::string, std::string> rows;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (i > 0) {
        EXPECT_TRUE(order == IterationOrder::Ascending ? got[i - 1].first < got[i].first
                                                       : got[i - 1].first > got[i].first)
            << got[i].first;
      }
      rows.emplace(got[i].first, got[i].second);
    }
    auto admitted = [&](const std::string& key) {
      if (!key.starts_with(prefix)) return false;
      const std::string rest = key.substr(prefix.size());
      return start.admits_from_below(rest) && end.admits_from_above(rest);
    };
    for (const auto& [key, value] : rows) EXPECT_TRUE(admitted(key)) << key;
    for (const auto& [key, writes] : writes_) {
      if (!admitted(key)) continue;
      const auto row = rows.find(key);
      const Answer answer = row == rows.end() ? std::nullopt : Answer(row->second);
      EXPECT_TRUE(allowed(key, seq, now).contains(answer))
          << key << " = " << answer.value_or("<none>") << " at seq " << seq << ", now " << now
          << ":" << describe(key);
    }
  }

 private:
  std::map<std::string, std::vector<Write>> writes_;
};

class FlusherModel : public ::testing::TestWithParam<ModelCase> {};

// Seeded random writes, reads through `Db` and flushes; every answer equals
// a `std::map`, and so does the stored level 0 after the final flush.
//
// With compaction beside the writer, some writes also carry an expiry time
// on a manual clock, snapshots are held across compactions and read at
// their sequence number, full compactions are submitted, and the writer
// (and the compaction side) close and reopen while compactions are claimed
// or done but not yet committed; small output tables cut the versions of a
// key apart. A key without an entry whose time has come answers exactly as
// the model; one with such entries answers as the model with some of them
// expired (reads never expire rows; flushes and compactions do). At the
// end, with the clock past every expiry time before the last flush and the
// trees fully compacted, the stored state equals the model exactly.
TEST_P(FlusherModel, RandomWritesReadsAndFlushesEqualAMap) {
  const ModelCase& c = GetParam();
  const bool compacting = c.compacting != Compacting::Off;
  for (const std::uint64_t seed : {37, 1009, 4242}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::shared_ptr<os::ObjectStore> store;
    std::filesystem::path dir;
    if (c.local_directory) {
      dir = std::filesystem::temp_directory_path() / ("flusher_model_" + std::to_string(::getpid()));
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      store = *os::LocalFileSystemStore::open(dir);
    } else {
      store = os::InMemoryStore::create();
    }
    WriterConfig config = flushing(512);  // memtables freeze every few writes
    if (c.segmented) config.prefix_extractor = std::make_shared<SlashExtractor>();
    auto clock = std::make_shared<quarn::base::ManualClock>(
        quarn::base::SystemTime(std::chrono::milliseconds(1'800'000'000'000)));
    auto now_ms = [&] {
      return static_cast<std::int64_t>(quarn::base::unix_millis(clock->now()).value_or(0));
    };
    if (compacting) config.clock = clock;
    compactor_testing::CompactionRig::Config rig_config;
    rig_config.options.scheduler_options = {{"min_compaction_sources", "2"}};
    rig_config.options.poll_interval = WideDuration::millis(1);
    rig_config.options.commit_compacted_interval = WideDuration::millis(1);
    rig_config.options.worker->compactions_poll_interval = WideDuration::millis(1);
    rig_config.options.worker->heartbeat_interval = WideDuration::millis(1);
    rig_config.options.worker->max_sst_size = 256;  // versions of one key straddle output tables
    rig_config.clock = clock;
    rig_config.merge_operator = config.merge_operator;
    rig_config.seed = seed;
    rig_config.tasks = c.compacting == Compacting::Tasks;
    std::unique_ptr<compactor_testing::CompactionRig> rig;
    auto open_rig = [&] {
      rig.reset();
      auto opened = compactor_testing::CompactionRig::open(store, rig_config);
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      rig = std::move(*opened);
    };
    const char* const prefixes[] = {"", "a", "a/", "b/1", "c/3", "d"};
    const std::string empty_range = "Invalid error: Range must be non-empty";
    std::map<std::string, std::string> model;
    History history;
    std::int64_t last_expiry = 0;
    {
      auto writer = TestWriter::open(store, config);
      ASSERT_TRUE(writer.has_value()) << writer.error();
      // The manifest exists once the writer has opened.
      if (compacting) open_rig();
      ASSERT_FALSE(HasFatalFailure());
      std::mt19937_64 rng(seed);
      std::uint64_t last_seq = 0;
      std::vector<std::shared_ptr<const DbSnapshot>> snapshots;
      // Each answer of a read at `seq` (the latest one, or a snapshot's).
      auto expect_get = [&](const std::string& key, const std::optional<std::string>& got,
                            std::uint64_t seq) {
        if (!compacting) {
          const auto want = model.find(key);
          ASSERT_EQ(got,
                    want == model.end() ? std::nullopt : std::optional<std::string>(want->second))
              << key;
          return;
        }
        EXPECT_TRUE(history.allowed(key, seq, now_ms()).contains(got))
            << key << " = " << got.value_or("<none>") << " at seq " << seq << ", now " << now_ms()
            << ":" << history.describe(key);
      };
      const int steps = compacting ? 700 : 900;
      for (int step = 0; step < steps && !HasFailure(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        Db& db = *(*writer)->db;
        const std::string key = random_key(rng);
        const std::string value = "v" + std::to_string(step);
        WriteBatch batch;
        const int op = static_cast<int>(rng() % (compacting ? 20 : 14));
        // One write in five of a compacting run expires within 60 ms.
        std::optional<std::int64_t> expire_at;
        if (compacting && op < 9 && rng() % 5 == 0) {
          expire_at = now_ms() + 1 + static_cast<std::int64_t>(rng() % 60);
          last_expiry = std::max(last_expiry, *expire_at);
        }
        const Ttl ttl = expire_at ? Ttl::expire_at(*expire_at) : Ttl::default_ttl();
        History::Write write{0, History::Kind::Put, value, expire_at};
        if (op < 5) {
          ASSERT_TRUE(batch.put_with_options(quarn::base::as_bytes(key),
                                             quarn::base::as_bytes(value), PutOptions{ttl}));
          model[key] = value;
        } else if (op < 7) {
          ASSERT_TRUE(batch.del(quarn::base::as_bytes(key)));
          model.erase(key);
          write = History::Write{0, History::Kind::Delete, "", std::nullopt};
        } else if (op < 9) {
          ASSERT_TRUE(batch.merge_with_options(quarn::base::as_bytes(key),
                                               quarn::base::as_bytes(value), MergeOptions{ttl}));
          model[key] += value;
          write.kind = History::Kind::Merge;
        } else if (op == 9) {
          auto flushed = flush_all(**writer);
          ASSERT_TRUE(flushed.has_value()) << flushed.error();
          EXPECT_EQ(flushed->through_seq, last_seq);
          if (!compacting) {
            ASSERT_EQ(read_stored(store), model);
          }
          continue;
        } else if (op == 10) {
          auto got = db.get(quarn::base::as_bytes(key));
          ASSERT_TRUE(got.has_value()) << got.error();
          expect_get(key, as_text(*got), last_seq);
          continue;
        } else if (op == 11) {
          std::vector<Bytes> keys;
          for (std::size_t n = 1 + rng() % 8; n > 0; --n) {
            // Repeats are likely with 120 keys.
            const std::string k = n % 3 == 0 && !keys.empty() ? std::string(keys.front().as_string_view()) : random_key(rng);
            keys.push_back(Bytes::from_string(k));
          }
          auto got = db.multi_get(keys);
          ASSERT_TRUE(got.has_value()) << got.error();
          ASSERT_EQ(got->size(), keys.size());
          for (std::size_t i = 0; i < keys.size(); ++i) {
            expect_get(std::string(keys[i].as_string_view()), as_text((*got)[i]), last_seq);
          }
          continue;
        } else if (op < 14) {
          const bool prefixed = op == 13;
          const std::string prefix = prefixed ? prefixes[rng() % std::size(prefixes)] : "";
          const ModelBound start = random_bound(rng, prefixed);
          const ModelBound end = random_bound(rng, prefixed);
          ScanOptions options;
          options.order = rng() % 2 == 0 ? IterationOrder::Ascending : IterationOrder::Descending;
          options.bytes_to_fetch = 1 + rng() % 512;
          const Pairs got = prefixed ? scan_answer(db.scan_prefix_with_options(quarn::base::as_bytes(prefix),
                                                                               start.bound(), end.bound(), options))
                                     : scan_answer(db.scan_with_options(BytesRange{start.bound(), end.bound()}, options));
          const std::string what = prefixed ? "prefix \"" + prefix + "\"" : std::string("range");
          if (model_range_is_empty(start, end)) {
            ASSERT_EQ(got, (Pairs{{"error", empty_range}})) << what;
          } else if (!compacting) {
            ASSERT_EQ(got, model_scan(model, prefix, start, end, options.order)) << what;
          } else {
            SCOPED_TRACE(what);
            history.expect_scan(got, prefix, start, end, options.order, last_seq, now_ms());
          }
          continue;
        } else if (op == 14) {
          clock->advance(std::chrono::milliseconds(1 + rng() % 20));
          continue;
        } else if (op == 15) {
          // Take a snapshot (at most three held), or read one and maybe let it go.
          if (snapshots.size() < 3 && rng() % 2 == 0) {
            auto snapshot = db.snapshot();
            ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
            snapshots.push_back(*snapshot);
            continue;
          }
          if (snapshots.empty()) continue;
          const std::size_t pick = rng() % snapshots.size();
          for (int n = 0; n < 8; ++n) {
            const std::string k = random_key(rng);
            auto got = snapshots[pick]->get_key_value_with_options(quarn::base::as_bytes(k),
                                                                   ReadOptions{});
            ASSERT_TRUE(got.has_value()) << got.error();
            expect_get(
                k, *got ? std::optional<std::string>((*got)->value.as_string_view()) : std::nullopt,
                snapshots[pick]->seq());
          }
          if (rng() % 3 == 0)
            snapshots.erase(snapshots.begin() + static_cast<std::ptrdiff_t>(pick));
          continue;
        } else if (op == 16 || op == 17) {
          // The compaction side's turn; with tasks they run on their own.
          if (c.compacting == Compacting::Tasks) continue;
          const int part = static_cast<int>(rng() % 4);
          auto done = part == 0   ? rig->poll()
                      : part == 1 ? rig->finish_jobs()
                      : part == 2 ? rig->commit()
                                  : rig->round();
          ASSERT_TRUE(done.has_value()) << done.error().to_string();
          continue;
        } else if (op == 18) {
          // A full compaction, submitted as records for the compactor to
          // validate; nothing to do while no tree has a sorted run.
          CompactionRequest request{CompactionRequest::Full{}};
          if (c.segmented)
            request.request = CompactionRequest::FullSegment{
                Bytes::from_string(std::string(1, "abc"[rng() % 3]))};
          auto submitted = rig->submit(request);
          ASSERT_TRUE(submitted.has_value() ||
                      compactor_testing::CompactionRig::nothing_to_compact(submitted.error()))
              << submitted.error().to_string();
          continue;
        } else {
          // Close and reopen the writer, in a driven run often with
          // compactions claimed and running, or done and not committed;
          // sometimes the compaction side too (its close hands claims back).
          if (rng() % 50 != 0) continue;
          snapshots.clear();
          if (c.compacting == Compacting::Driven) {
            auto polled = rig->poll();
            ASSERT_TRUE(polled.has_value()) << polled.error().to_string();
            if (rng() % 2 == 0) {
              auto finished = rig->finish_jobs();
              ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
            }
          }
          // The test writer replays no WAL: everything goes to level 0
          // first, as the engine's own close does.
          auto flushed = flush_all(**writer);
          ASSERT_TRUE(flushed.has_value()) << flushed.error();
          // Epoch claims that lose a race wait on the manual clock, which
          // only the test moves: tasks stop while the writer opens.
          const bool reopen_rig = c.compacting == Compacting::Tasks || rng() % 2 == 0;
          if (reopen_rig) rig.reset();
          (*writer)->close();
          writer->reset();
          writer = TestWriter::open(store, config);
          ASSERT_TRUE(writer.has_value()) << writer.error();
          if (reopen_rig) open_rig();
          ASSERT_FALSE(HasFatalFailure());
          continue;
        }
        auto written = db.write_with_options(std::move(batch), kApplied);
        ASSERT_TRUE(written.has_value());
        last_seq = written->seq;
        write.seq = last_seq;
        history.add(key, write);
      }
      snapshots.clear();
      if (compacting) {
        // Past every expiry time, a last write to each tree, so that the
        // final flush writes the newest level-0 view of each with every
        // expired row rewritten.
        clock->advance(
            std::chrono::milliseconds(std::max<std::int64_t>(0, last_expiry - now_ms()) + 1));
        for (const char* key : {"a/~", "b/~", "c/~"}) {
          auto written = (*writer)->db->write_with_options(puts({key}, "end"), kApplied);
          ASSERT_TRUE(written.has_value());
          history.add(key, History::Write{written->seq, History::Kind::Put, "end", std::nullopt});
        }
      }
      auto flushed = flush_all(**writer);
      ASSERT_TRUE(flushed.has_value()) << flushed.error();
      (*writer)->close();
      ASSERT_FALSE((*writer)->inner().check_closed().has_value()) << "closed after close";
    }
    if (compacting) {
      // The compaction side driven to the end: the older level-0 views
      // merged, then every tree (or segment) fully compacted.
      rig_config.tasks = false;
      open_rig();
      ASSERT_FALSE(HasFatalFailure());
      auto quiet = rig->run_to_quiescence();
      ASSERT_TRUE(quiet.has_value() && *quiet);
      for (const char* segment :
           c.segmented ? std::vector<const char*>{"a", "b", "c"} : std::vector<const char*>{""}) {
        CompactionRequest request{CompactionRequest::Full{}};
        if (c.segmented)
          request.request = CompactionRequest::FullSegment{Bytes::from_string(segment)};
        auto submitted = rig->submit(request);
        ASSERT_TRUE(submitted.has_value() ||
                    compactor_testing::CompactionRig::nothing_to_compact(submitted.error()))
            << submitted.error().to_string();
      }
      quiet = rig->run_to_quiescence();
      ASSERT_TRUE(quiet.has_value() && *quiet);
      rig->close();
      model = history.expired_all(now_ms());
      auto stored = stored_manifest(store);
      ASSERT_TRUE(stored.has_value());
      for (const LsmTreeState* tree : stored->manifest().core.trees()) {
        EXPECT_LE(tree->l0.size(), 1u);
        EXPECT_LE(tree->compacted.size(), 1u);
      }
      const std::map<std::string, std::string> rows = read_stored(store, clock);
      std::set<std::string> keys;
      for (const auto& [key, value] : rows) keys.insert(key);
      for (const auto& [key, value] : model) keys.insert(key);
      for (const std::string& key : keys) {
        const auto row = rows.find(key);
        const auto want = model.find(key);
        EXPECT_EQ(row == rows.end() ? std::nullopt : std::optional<std::string>(row->second),
                  want == model.end() ? std::nullopt : std::optional<std::string>(want->second))
            << key;
      }
    } else {
      // The final flush put every row into level 0 of the stored manifest.
      auto stored = stored_manifest(store);
      ASSERT_TRUE(stored.has_value());
      EXPECT_GT(l0_tables(stored->manifest()), 1u);
      EXPECT_EQ(read_stored(store), model);
      if (c.segmented) {
        EXPECT_EQ(stored->manifest().core.segments.size(), 3u);
      }
    }
    if (c.local_directory) std::filesystem::remove_all(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, FlusherModel,
    ::testing::Values(ModelCase{"memory", false, false}, ModelCase{"local", true, false},
                      ModelCase{"segmented", false, true},
                      ModelCase{"compacted", false, false, Compacting::Driven},
                      ModelCase{"compacted_segmented", false, true, Compacting::Driven},
                      ModelCase{"compacted_tasks", true, false, Compacting::Tasks}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemtableFlusher, FlushAnswersAtOnceOrWhenTheBatchIsWritten) {
  auto store = os::InMemoryStore::create();
  auto writer = TestWriter::open(store, flushing());
  ASSERT_TRUE(writer.has_value()) << writer.error();
  // Nothing frozen: answered at once with the durable start.
  auto empty = (*writer)->flusher->flush(true);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->through_seq, 0u);

  ASSERT_TRUE((*writer)->db->write_with_options(puts({"a", "b"}), kApplied));
  ASSERT_TRUE((*writer)->db->write_with_options(puts({"c"}), kApplied));
  auto flushed = flush_all(**writer);
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  EXPECT_EQ(flushed->through_seq, 2u);
  // Without waiting, the answer is the current progress.
  auto again = (*writer)->flusher->flush(false);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->through_seq, 2u);

  auto stored = stored_manifest(store);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->manifest().core.last_l0_seq, 2u);
  EXPECT_EQ(stored->manifest().core.tree().l0.size(), 1u);
  EXPECT_EQ((*writer)->inner().oracle->last_remote_persisted_seq(), 2u);
  EXPECT_EQ((*writer)->recorder->value("voreldb.memtable_flush.l0_upload_count", {}), 1);
}

TEST(MemtableFlusher, OperandsAreFoldedAtFlush) {
  auto store = os::InMemoryStore::create();
  auto writer = TestWriter::open(store, flushing());
  ASSERT_TRUE(writer.has_value()) << writer.error();
  for (std::string_view operand : {"x", "y", "z"}) {
    WriteBatch batch;
    ASSERT_TRUE(batch.merge_with_options(quarn::base::as_bytes("k"), quarn::base::as_bytes(operand)));
    ASSERT_TRUE((*writer)->db->write_with_options(std::move(batch), kApplied));
  }
  // Operands fold only at or below the durable sequence number: make the
  // WAL durable before the freeze starts the upload.
  ASSERT_TRUE((*writer)->inner().request_batch_writer_flush(false).has_value());
  ASSERT_TRUE(flush_all(**writer).has_value());
  auto stored = stored_manifest(store);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->manifest().core.tree().l0.size(), 1u);
  auto rows = read_table((*writer)->table_store, stored->manifest().core.tree().l0.front().sst.id);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().value.bytes().as_string_view(), "xyz");
  // No base value in this memtable: the fold stays an operand for older levels.
  EXPECT_EQ(rows->front().value.kind(), ValueDeletable::Kind::Merge);
}

TEST(MemtableFlusher, TransientUploadFailuresRetryUnderTheSameId) {
  auto inner_store = os::InMemoryStore::create();
  auto store = std::make_shared<HookStore>(inner_store);
  std::vector<std::string> attempts;
  int failures_left = 3;
  std::mutex mutex;
  store->set_before_put([&](const os::Path& path, const os::PutOptions&) -> std::optional<os::Error> {
    if (!path.str().starts_with("db/compacted/")) return std::nullopt;
    std::lock_guard lock(mutex);
    attempts.push_back(path.str());
    if (failures_left-- > 0) return os::Error::generic("hook", "injected failure");
    return std::nullopt;
  });
  auto writer = TestWriter::open(store, flushing());
  ASSERT_TRUE(writer.has_value()) << writer.error();
  ASSERT_TRUE((*writer)->db->write_with_options(puts({"a", "b"}), kApplied));
  auto flushed = flush_all(**writer);
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(attempts.size(), 4u);
    EXPECT_EQ(std::set<std::string>(attempts.begin(), attempts.end()).size(), 1u) << "one id for every attempt";
  }
  EXPECT_EQ(read_stored(inner_store), (std::map<std::string, std::string>{{"a", "v"}, {"b", "v"}}));
}

TEST(MemtableFlusher, ACompactorVersionInBetweenIsMerged) {
  auto store = os::InMemoryStore::create();
  auto writer = TestWriter::open(store, flushing());
  ASSERT_TRUE(writer.has_value()) << writer.error();
  ASSERT_TRUE((*writer)->db->write_with_options(puts({"a"}), kApplied));
  ASSERT_TRUE(flush_all(**writer).has_value());

  // A compactor claims its epoch: one more manifest version.
  auto loaded = stored_manifest(store);
  ASSERT_TRUE(loaded.has_value());
  auto compactor = FenceableManifest::init_compactor(std::move(*loaded), std::chrono::seconds(10),
                                                     std::make_shared<quarn::base::MonotonicClock>());
  ASSERT_TRUE(compactor.has_value()) << compactor.error();
  const std::uint64_t compactor_epoch = compactor->manifest().compactor_epoch;

  ASSERT_TRUE((*writer)->db->write_with_options(puts({"b"}), kApplied));
  auto flushed = flush_all(**writer);
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  auto stored = stored_manifest(store);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->manifest().compactor_epoch, compactor_epoch);
  EXPECT_EQ(stored->manifest().core.last_l0_seq, 2u);
  EXPECT_EQ(stored->manifest().core.tree().l0.size(), 2u);
  EXPECT_EQ(stored->manifest().core.replay_after_wal_id,
            (*writer)->inner().state->view().core().replay_after_wal_id);
  EXPECT_EQ(read_stored(store), (std::map<std::string, std::string>{{"a", "v"}, {"b", "v"}}));
}

TEST(MemtableFlusher, ANewerWriterFencesTheOlderOne) {
  auto store = os::InMemoryStore::create();
  auto a = TestWriter::open(store, flushing());
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE((*a)->db->write_with_options(puts({"a"}), kApplied));
  ASSERT_TRUE(flush_all(**a).has_value());

  auto b = TestWriter::open(store, flushing());
  ASSERT_TRUE(b.has_value()) << b.error();

  // A's next manifest write (or WAL write) meets B's epoch.
  (void)(*a)->db->write_with_options(puts({"x"}), kApplied);
  auto refused = flush_all(**a);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), VorelDBError::Code::Fenced);
  EXPECT_EQ((*a)->await_close_reason(), CloseReason::Fenced);
  (*a)->close();

  ASSERT_TRUE((*b)->db->write_with_options(puts({"b"}), kApplied));
  ASSERT_TRUE(flush_all(**b).has_value());
  EXPECT_EQ(read_stored(store), (std::map<std::string, std::string>{{"a", "v"}, {"b", "v"}}));
}

TEST(MemtableFlusher, AManifestFenceFailsWaitingFlushesAndClosesTheDatabase) {
  // B claims the epoch while A has a frozen memtable: A's WAL is already
  // written, so only the manifest writer meets the fence.
  auto store = os::InMemoryStore::create();
  WriterConfig config = flushing();
  auto a = TestWriter::open(store, config);
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE((*a)->db->write_with_options(puts({"a"}), kApplied));
  ASSERT_TRUE((*a)->inner().request_batch_writer_flush(false).has_value());

  auto loaded = stored_manifest(store);
  ASSERT_TRUE(loaded.has_value());
  auto b = FenceableManifest::init_writer(std::move(*loaded), std::chrono::seconds(10),
                                          std::make_shared<quarn::base::MonotonicClock>());
  ASSERT_TRUE(b.has_value()) << b.error();

  auto refused = flush_all(**a);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), VorelDBError::Code::Fenced);
  EXPECT_EQ((*a)->await_close_reason(), CloseReason::Fenced);
  auto after = (*a)->flusher->flush(true);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().code(), VorelDBError::Code::Fenced);
}

}  // namespace
}  // namespace voreldb

namespace voreldb {
namespace {

TEST(MemtableFlusher, ShutdownEndsAnUploadRetryWait) {
  auto store = std::make_shared<writer_testing::HookStore>(os::InMemoryStore::create());
  std::promise<void> attempted;
  std::once_flag once;
  store->set_before_put([&](const os::Path& path, const os::PutOptions&) -> std::optional<os::Error> {
    if (!path.str().starts_with("db/compacted/")) return std::nullopt;
    std::call_once(once, [&] { attempted.set_value(); });
    return os::Error::generic("hook", "store down");
  });
  writer_testing::WriterConfig config = flushing();
  config.settings.manifest_poll_interval = std::chrono::hours(1);
  auto writer = writer_testing::TestWriter::open(store, config);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  ASSERT_TRUE((*writer)->db->write_with_options(writer_testing::puts({"a"}), kApplied));
  ASSERT_TRUE((*writer)->inner().request_batch_writer_flush(true).has_value());
  attempted.get_future().wait();

  // The uploader waits an hour before its next attempt; stopping it ends
  // the wait (the task ends with the write error) and returns.
  (*writer)->flusher->shutdown(*(*writer)->executor);
  EXPECT_FALSE((*writer)->inner().check_closed().has_value());
}

}  // namespace
}  // namespace voreldb

namespace voreldb {
namespace {

using namespace writer_testing;
using quarn::testing_support::error_of;

TEST(MemtableFlusherFaults, AFailingManifestWriteClosesTheDatabaseAndFailsDurabilityWaits) {
  // Without a WAL a write is durable once the manifest records its
  // memtable; one byte freezes the memtable after every write.
  auto store = std::make_shared<HookStore>(os::InMemoryStore::create());
  WriterConfig config = flushing(1);
  config.wal_enabled = false;
  auto writer = TestWriter::open(store, config);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  store->set_before_put([](const os::Path& path, const os::PutOptions&) -> std::optional<os::Error> {
    if (!path.str().starts_with("db/manifest/")) return std::nullopt;
    return os::Error::generic("hook", "manifest store down");
  });
  auto waited = (*writer)->db->write_with_options(puts({"a"}), WriteOptions{0, true});
  ASSERT_FALSE(waited.has_value());
  const std::string failure = waited.error().to_string();
  EXPECT_NE(failure.find("manifest store down"), std::string::npos) << failure;

  EXPECT_EQ((*writer)->await_close_reason(), CloseReason::Panic);
  // Waiting flushes and every later operation fail with the stored failure.
  EXPECT_EQ(Error(error_of((*writer)->flusher->flush(true))).msg(), waited.error().msg());
  EXPECT_EQ(error_of((*writer)->db->get(quarn::base::as_bytes("a"))).msg(), waited.error().msg());
  EXPECT_EQ(error_of((*writer)->db->write_with_options(puts({"c"}), kApplied)).msg(), waited.error().msg());
  // Nothing was recorded: the stored manifest holds no table.
  store->set_before_put(nullptr);
  auto stored = stored_manifest(store);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(l0_tables(stored->manifest()), 0u);
}

TEST(MemtableFlusherFaults, AMemtableDroppedWholeByRetentionIsRecordedWithoutTables) {
  auto store = os::InMemoryStore::create();
  auto writer = TestWriter::open(store, flushing());
  ASSERT_TRUE(writer.has_value()) << writer.error();
  for (std::string_view operand : {"x", "y"}) {
    WriteBatch batch;
    ASSERT_TRUE(batch.merge_with_options(quarn::base::as_bytes("k"), quarn::base::as_bytes(operand),
                                         MergeOptions{Ttl::expire_after(1)}));
    ASSERT_TRUE((*writer)->db->write_with_options(std::move(batch), kApplied));
  }
  // Durable operands past their time to live: the flush drops them all.
  ASSERT_TRUE((*writer)->inner().request_batch_writer_flush(false).has_value());
  DbInner& inner = (*writer)->inner();
  inner.mono_clock->set_last_tick(inner.mono_clock->last_tick() + 10'000);
  auto flushed = flush_all(**writer);
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  EXPECT_EQ(flushed->through_seq, 2u);

  auto stored = stored_manifest(store);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(l0_tables(stored->manifest()), 0u);
  EXPECT_EQ(stored->manifest().core.last_l0_seq, 2u);
  EXPECT_EQ((*writer)->recorder->value("voreldb.memtable_flush.l0_upload_count", {}), 1);
  EXPECT_TRUE(inner.state->view().imm_memtable().empty());
  auto value = (*writer)->db->get(quarn::base::as_bytes("k"));
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_FALSE(value->has_value());
}

TEST(MemtableFlusherFaults, SamplesBelowTheManifestsTrackerAreSkippedWithAWarning) {
  // A stored tracker ahead of the new writer's sequence numbers (its clock
  // samples were recorded by a writer whose later rows were never flushed).
  auto store = os::InMemoryStore::create();
  static std::stop_source stop;
  const auto clock = std::make_shared<quarn::base::MonotonicClock>();
  const std::int64_t now_secs =
      std::chrono::duration_cast<std::chrono::seconds>(quarn::base::SystemClock().now().time_since_epoch()).count();
  ManifestCore core;
  core.sequence_tracker = SequenceTracker::from_pairs({1'000'000}, {now_secs - 120});
  ASSERT_TRUE(StoredManifest::create_new_db(make_manifest_store(store, stop.get_token()), core, clock).has_value());

  quarn::base::LogCapture log;
  auto writer = TestWriter::open(store, flushing());
  ASSERT_TRUE(writer.has_value()) << writer.error();
  ASSERT_TRUE((*writer)->db->write_with_options(puts({"a"}), kApplied));
  auto flushed = flush_all(**writer);
  ASSERT_TRUE(flushed.has_value()) << flushed.error();

  EXPECT_TRUE(log.contains(quarn::base::LogLevel::warn, "voreldb::memtable_flusher::manifest_writer",
                           "skipping sequence sample below the manifest's last one [seq=1, last_seq=1000000]"));
  auto stored = stored_manifest(store);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->manifest().core.sequence_tracker.sequence_numbers(), (std::vector<std::uint64_t>{1'000'000}));
  EXPECT_EQ(stored->manifest().core.last_l0_seq, 1u);
  EXPECT_EQ(read_stored(store), (std::map<std::string, std::string>{{"a", "v"}}));
}

TEST(MemtableFlusherFaults, ARequestDroppedUnansweredFailsWithReadChannelError) {
  // No flusher tasks: the test takes the requests off the tracker channel
  // and drops them, reply channel and all.
  auto writer = TestWriter::open(os::InMemoryStore::create());
  ASSERT_TRUE(writer.has_value()) << writer.error();
  const MemtableFlusher flusher(*(*writer)->inner().tracker_tx, *(*writer)->tracker_rx);
  struct Case {
    const char* name;
    std::function<std::expected<void, VorelDBError>()> request;
  };
  const Case cases[] = {
      {"flush",
       [&]() -> std::expected<void, VorelDBError> {
         QUARN_TRY(flusher.flush(true));
         return {};
       }},
      {"refresh_manifest", [&] { return flusher.refresh_manifest(); }},
  };
  for (const Case& c : cases) {
    const quarn::runtime::Receiver<TrackerMessage>& requests = *(*writer)->tracker_rx;
    const auto waker = quarn::base::Waker::create();
    const quarn::runtime::Subscription on_request = requests.subscribe(waker);
    auto pending = std::async(std::launch::async, c.request);
    while (requests.size() == 0) waker->park();
    EXPECT_EQ(requests.drain().size(), 1u) << c.name;  // dropped here, reply channel and all
    auto answer = pending.get();
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error().code(), VorelDBError::Code::ReadChannelError) << c.name;
    EXPECT_EQ(answer.error().to_string(), "read channel error") << c.name;
  }
}

}  // namespace
}  // namespace voreldb
