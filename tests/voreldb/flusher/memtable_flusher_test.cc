// The memtable flusher end to end on a writer: frozen memtables reach level
// 0 and a written manifest version, read back through a fresh `Reader`
// equal to a model that the writer's own reads also match; flush answers; operand folding; retried uploads; a
// compactor's version in between; a newer writer fencing the older one.
#include "voreldb/flusher/memtable_flusher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>

#include "../db/writer_fixture.h"
#include "../reader/reader_test_util.h"
#include "base/logging.h"
#include "base/waker.h"
#include "support/error_of.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"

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
std::map<std::string, std::string> read_stored(const std::shared_ptr<os::ObjectStore>& store) {
  auto stored = stored_manifest(store);
  EXPECT_TRUE(stored.has_value());
  if (!stored) return {};
  reader_test::TestState state;
  state.manifest = stored->manifest().core;
  auto oracle = std::make_shared<reader_test::TestOracle>();
  oracle->committed = UINT64_MAX;
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  Reader reader(make_table_store(store), DbStats::create(MetricsRecorderHelper(recorder, MetricLevel::Info)), nullptr,
                oracle, std::make_shared<ConcatMergeOperator>());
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

struct ModelCase {
  const char* name;
  bool local_directory;
  bool segmented;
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

class FlusherModel : public ::testing::TestWithParam<ModelCase> {};

// Seeded random writes, reads through `Db` and flushes; every answer equals
// a `std::map`, and so does the stored level 0 after the final flush.
TEST_P(FlusherModel, RandomWritesReadsAndFlushesEqualAMap) {
  const ModelCase& c = GetParam();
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
    const char* const prefixes[] = {"", "a", "a/", "b/1", "c/3", "d"};
    const std::string empty_range = "Invalid error: Range must be non-empty";
    std::map<std::string, std::string> model;
    {
      auto writer = TestWriter::open(store, config);
      ASSERT_TRUE(writer.has_value()) << writer.error();
      Db& db = *(*writer)->db;
      std::mt19937_64 rng(seed);
      std::uint64_t last_seq = 0;
      for (int step = 0; step < 900; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::string key = random_key(rng);
        const std::string value = "v" + std::to_string(step);
        WriteBatch batch;
        const int op = static_cast<int>(rng() % 14);
        if (op < 5) {
          ASSERT_TRUE(batch.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value)));
          model[key] = value;
        } else if (op < 7) {
          ASSERT_TRUE(batch.del(quarn::base::as_bytes(key)));
          model.erase(key);
        } else if (op < 9) {
          ASSERT_TRUE(batch.merge_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value)));
          model[key] += value;
        } else if (op == 9) {
          auto flushed = flush_all(**writer);
          ASSERT_TRUE(flushed.has_value()) << flushed.error();
          EXPECT_EQ(flushed->through_seq, last_seq);
          ASSERT_EQ(read_stored(store), model);
          continue;
        } else if (op == 10) {
          auto got = db.get(quarn::base::as_bytes(key));
          ASSERT_TRUE(got.has_value()) << got.error();
          const auto want = model.find(key);
          ASSERT_EQ(as_text(*got), want == model.end() ? std::nullopt : std::optional<std::string>(want->second))
              << key;
          continue;
        } else if (op == 11) {
          std::vector<Bytes> keys;
          std::vector<std::optional<std::string>> want;
          for (std::size_t n = 1 + rng() % 8; n > 0; --n) {
            // Repeats are likely with 120 keys.
            const std::string k = n % 3 == 0 && !keys.empty() ? std::string(keys.front().as_string_view()) : random_key(rng);
            keys.push_back(Bytes::from_string(k));
            const auto found = model.find(k);
            want.push_back(found == model.end() ? std::nullopt : std::optional<std::string>(found->second));
          }
          auto got = db.multi_get(keys);
          ASSERT_TRUE(got.has_value()) << got.error();
          std::vector<std::optional<std::string>> answers;
          for (const auto& v : *got) answers.push_back(as_text(v));
          ASSERT_EQ(answers, want);
          continue;
        } else {
          const bool prefixed = op == 13;
          const std::string prefix = prefixed ? prefixes[rng() % std::size(prefixes)] : "";
          const ModelBound start = random_bound(rng, prefixed);
          const ModelBound end = random_bound(rng, prefixed);
          ScanOptions options;
          options.order = rng() % 2 == 0 ? IterationOrder::Ascending : IterationOrder::Descending;
          options.bytes_to_fetch = 1 + rng() % 512;
          const Pairs want = model_range_is_empty(start, end)
                                 ? Pairs{{"error", empty_range}}
                                 : model_scan(model, prefix, start, end, options.order);
          const Pairs got = prefixed ? scan_answer(db.scan_prefix_with_options(quarn::base::as_bytes(prefix),
                                                                               start.bound(), end.bound(), options))
                                     : scan_answer(db.scan_with_options(BytesRange{start.bound(), end.bound()}, options));
          ASSERT_EQ(got, want) << (prefixed ? "prefix \"" + prefix + "\"" : std::string("range"));
          continue;
        }
        auto written = db.write_with_options(std::move(batch), kApplied);
        ASSERT_TRUE(written.has_value());
        last_seq = written->seq;
      }
      auto flushed = flush_all(**writer);
      ASSERT_TRUE(flushed.has_value()) << flushed.error();
      (*writer)->close();
      ASSERT_FALSE((*writer)->inner().check_closed().has_value()) << "closed after close";
    }
    // The final flush put every row into level 0 of the stored manifest.
    auto stored = stored_manifest(store);
    ASSERT_TRUE(stored.has_value());
    EXPECT_GT(l0_tables(stored->manifest()), 1u);
    EXPECT_EQ(read_stored(store), model);
    if (c.segmented) {
      EXPECT_EQ(stored->manifest().core.segments.size(), 3u);
    }
    if (c.local_directory) std::filesystem::remove_all(dir);

  }
}

INSTANTIATE_TEST_SUITE_P(Stores, FlusherModel,
                         ::testing::Values(ModelCase{"memory", false, false}, ModelCase{"local", true, false},
                                           ModelCase{"segmented", false, true}),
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
