#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "base/logging.h"
#include "base/program_fault.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "voreldb/metrics_testing.h"
#include "voreldb/objstore/call_tag.h"
#include "voreldb/objstore/instrumented.h"
#include "voreldb/objstore/retrying.h"
#include "voreldb/objstore/store_error.h"
#include "voreldb/public_error.h"
#include "voreldb/tablestore/read_only_object.h"
#include "voreldb/tablestore/table_store.h"
#include "bounded_call.h"

namespace voreldb {
namespace {

using namespace std::chrono_literals;
namespace qo = quarn::objstore;
using quarn::base::Bytes;
using quarn::base::LogLevel;
using quarn::base::ManualClock;
using qo::ErrorKind;
using qo::FaultRule;
using qo::Operation;

qo::Path path(std::string_view text) { return qo::Path::parse(text).value(); }
qo::Error error_of(ErrorKind kind) { return qo::Error(kind, "fault", "", "injected"); }

// The object-store error behind an engine error, if there is one.
std::optional<qo::Error> store_error_of(const VorelDBError& error) {
  const auto source = std::dynamic_pointer_cast<const ObjectStoreErrorSource>(error.source());
  if (!source) return std::nullopt;
  return source->error();
}

// The store stack of the engine over a fault-injecting in-memory store, on a
// manual clock: retrying(instrumented(faults(memory))).
class LayersTest : public ::testing::Test {
 protected:
  LayersTest() { quarn::base::set_log_level(kRetryingLogTarget, LogLevel::debug); }
  ~LayersTest() override { quarn::base::clear_log_level(kRetryingLogTarget); }

  void fail(Operation operation, std::string pattern, std::uint64_t first, std::uint64_t last, qo::Fault fault) {
    faults_->add_rule(FaultRule{operation, std::move(pattern), first, last, std::move(fault)});
  }
  std::size_t calls(Operation operation) const {
    std::size_t n = 0;
    for (const auto& call : faults_->calls()) n += call.operation == operation ? 1 : 0;
    return n;
  }

  // Runs `call` on its own thread and lets the clock pass through `waits`,
  // checking before each wait ends that no further attempt was made.
  template <typename F>
  auto run_through_waits(Operation operation, const std::vector<Duration>& waits, F&& call) {
    std::optional<decltype(call())> result;
    std::jthread caller([&] { result.emplace(call()); });
    for (std::size_t i = 0; i < waits.size(); ++i) {
      clock_->wait_for_waiters(1);
      clock_->advance(waits[i] - 1ms);
      EXPECT_EQ(calls(operation), i + 1) << "attempt before its wait ended";
      clock_->advance(1ms);
    }
    caller.join();
    EXPECT_EQ(calls(operation), waits.size() + 1);
    return std::move(*result);
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<qo::InMemoryStore> memory_ = qo::InMemoryStore::create(clock_);
  std::shared_ptr<qo::FaultInjectingStore> faults_ = qo::FaultInjectingStore::create(memory_);
  std::shared_ptr<RecordingMetricsRecorder> recorder_ = std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<InstrumentedObjectStore> instrumented_ = std::make_shared<InstrumentedObjectStore>(
      faults_, MetricsRecorderHelper(recorder_, MetricLevel::Info), ObjectStoreComponent::Db, false);
  std::stop_source stop_;
  std::shared_ptr<RetryingObjectStore> store_ = RetryingObjectStore::create(
      instrumented_, std::make_shared<const DbRand>(7), clock_, stop_.get_token());
  quarn::base::LogCapture logs_;
};

TEST(RetryBackoff, DoublesFromOneHundredMillisecondsUpToOneSecond) {
  const std::vector<Duration> expected = {100ms, 200ms, 400ms, 800ms, 1s, 1s, 1s};
  for (std::uint32_t attempt = 1; attempt <= expected.size(); ++attempt) {
    EXPECT_EQ(retry_backoff(attempt), expected[attempt - 1]);
  }
  EXPECT_EQ(retry_backoff(1000), 1s);
}

TEST_F(LayersTest, RetryingDebugFormListsItsFields) {
  EXPECT_TRUE(store_->debug_string().starts_with("RetryingObjectStore { inner: "));
  EXPECT_NE(store_->debug_string().find(", rand: DbRand { seed: 7, "), std::string::npos);
  EXPECT_TRUE(store_->debug_string().ends_with(", clock: \"<clock>\" }"));
}

TEST_F(LayersTest, BackoffSequenceOnTheManualClock) {
  fail(Operation::Put, "a", 1, 6, qo::Fault::fail_before(error_of(ErrorKind::Generic)));
  auto result = run_through_waits(Operation::Put, {100ms, 200ms, 400ms, 800ms, 1s, 1s},
                                  [&] { return store_->put(path("a"), Bytes::from_string("x")); });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(clock_->monotonic_now() - quarn::base::Instant{}, 3500ms);
  std::vector<std::string> durations;
  for (const auto& entry : logs_.entries()) {
    if (entry.target != kRetryingLogTarget || entry.level != LogLevel::info) continue;
    EXPECT_TRUE(entry.message.starts_with("retrying object store operation [error=")) << entry.message;
    durations.push_back(entry.message.substr(entry.message.rfind("duration=") + 9));
  }
  EXPECT_EQ(durations, (std::vector<std::string>{"100ms]", "200ms]", "400ms]", "800ms]", "1s]", "1s]"}));
}

TEST_F(LayersTest, RepeatedAndFinalErrorKinds) {
  ASSERT_TRUE(memory_->put(path("obj"), Bytes::from_string("data")).has_value());
  struct Case {
    ErrorKind kind;
    bool repeated;
  };
  const Case cases[] = {
      {ErrorKind::Generic, true},         {ErrorKind::PermissionDenied, true},
      {ErrorKind::Unauthenticated, true}, {ErrorKind::NotFound, false},
      {ErrorKind::AlreadyExists, false},  {ErrorKind::Precondition, false},
      {ErrorKind::NotModified, false},    {ErrorKind::NotImplemented, false},
      {ErrorKind::NotSupported, false},   {ErrorKind::InvalidPath, false},
      {ErrorKind::RangeNotSatisfiable, false}, {ErrorKind::BucketNotFound, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(qo::to_string(c.kind));
    const std::string name = "obj" + std::to_string(n++);
    ASSERT_TRUE(memory_->put(path(name), Bytes::from_string("data")).has_value());
    fail(Operation::Get, name, 1, 1, qo::Fault::fail_before(error_of(c.kind)));
    const std::size_t before = calls(Operation::Get);
    if (c.repeated) {
      std::optional<std::expected<qo::GetResult, qo::Error>> result;
      std::jthread caller([&] { result.emplace(store_->get(path(name))); });
      clock_->wait_for_waiters(1);
      clock_->advance(100ms);
      caller.join();
      EXPECT_TRUE(result->has_value());
      EXPECT_EQ(calls(Operation::Get) - before, 2u);
    } else {
      auto result = testing::call_with_bound(stop_, [&] { return store_->get(path(name)); });
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), c.kind);
      EXPECT_EQ(calls(Operation::Get) - before, 1u);
      EXPECT_EQ(clock_->waiter_count(), 0u);
      EXPECT_TRUE(logs_.contains(LogLevel::debug, kRetryingLogTarget, "not retrying object store operation [error="));
    }
  }
}

TEST_F(LayersTest, RangedGetRepeatsAShortBody) {
  ASSERT_TRUE(memory_->put(path("f"), Bytes(std::vector<std::uint8_t>(50, 1))).has_value());
  fail(Operation::Get, "f", 1, 1, qo::Fault::short_body(40));
  qo::GetOptions options;
  options.range = qo::GetRange::bounded(0, 100);
  auto result = run_through_waits(Operation::Get, {100ms}, [&] { return store_->get(path("f"), options); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->body.size(), 50u);
  EXPECT_TRUE(logs_.contains(LogLevel::info, kRetryingLogTarget,
                             "Size check failed: 40 bytes read, but expected 50 bytes (requested range truncated "
                             "at file size 50)"));

  ASSERT_TRUE(memory_->put(path("small"), Bytes::from_string("abcd")).has_value());
  options.range = qo::GetRange::suffix(10);
  auto suffix = store_->get(path("small"), options);
  ASSERT_TRUE(suffix.has_value());
  EXPECT_EQ(suffix->body.as_string_view(), "abcd");
}

TEST_F(LayersTest, AFailedListingStartsAgainFromTheBeginning) {
  for (const char* name : {"d/1", "d/2", "d/3"}) ASSERT_TRUE(memory_->put(path(name), Bytes::from_string(name)));
  fail(Operation::List, "d", 1, 1, qo::Fault::break_list_after(2, error_of(ErrorKind::Generic)));
  auto listing = run_through_waits(Operation::List, {100ms}, [&] { return store_->list_all(path("d")); });
  ASSERT_TRUE(listing.has_value());
  std::vector<std::string> names;
  for (const auto& meta : *listing) names.push_back(meta.location.str());
  EXPECT_EQ(names, (std::vector<std::string>{"d/1", "d/2", "d/3"}));
}

TEST_F(LayersTest, DeleteAndListWithDelimiterAreRepeated) {
  ASSERT_TRUE(memory_->put(path("x/1"), Bytes::from_string("1")));
  fail(Operation::Delete, "x/1", 1, 1, qo::Fault::fail_before(error_of(ErrorKind::Generic)));
  EXPECT_TRUE(run_through_waits(Operation::Delete, {100ms}, [&] { return store_->delete_object(path("x/1")); }));
  EXPECT_FALSE(memory_->head(path("x/1")).has_value());
  fail(Operation::ListWithDelimiter, "*", 1, 1, qo::Fault::fail_before(error_of(ErrorKind::Generic)));
  EXPECT_TRUE(run_through_waits(Operation::ListWithDelimiter, {100ms},
                                [&] { return store_->list_with_delimiter(path("x")); }));
}

TEST_F(LayersTest, StopEndsTheWaitWithTheLastError) {
  fail(Operation::Put, "a", 1, std::numeric_limits<std::uint64_t>::max(),
       qo::Fault::fail_before(error_of(ErrorKind::Generic)));
  std::optional<std::expected<qo::PutResult, qo::Error>> result;
  std::jthread caller([&] { result.emplace(store_->put(path("a"), Bytes::from_string("x"))); });
  clock_->wait_for_waiters(1);
  clock_->advance(100ms);
  clock_->wait_for_waiters(1);
  stop_.request_stop();
  caller.join();
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind(), ErrorKind::Generic);
  EXPECT_EQ(calls(Operation::Put), 2u);
}

TEST(RetryingObjectStore, RefusesAStopTokenThatCanNeverStop) {
  EXPECT_THROW(RetryingObjectStore::create(qo::InMemoryStore::create(), std::make_shared<const DbRand>(1),
                                           std::make_shared<ManualClock>(), std::stop_token()),
               quarn::base::ProgramFault);
}

// Ranges past the end of an object, or reversed, can never be read: the call
// ends at once with their own kind instead of retrying until shutdown.
TEST_F(LayersTest, RangesOutsideTheObjectEndAtOnce) {
  ASSERT_TRUE(memory_->put(path("ten"), Bytes::from_string("0123456789")));
  const ReadOnlyObject object(store_, path("ten"), ObjectStoreCallTag::for_table(false, ObjectStoreComponent::Reader));
  struct Case {
    std::uint64_t start, end;
    std::string message;
  };
  const Case cases[] = {{20, 30, "range starts at byte 20 but the object has only 10 bytes"},
                        {7, 3, "invalid range 7..3: start after end"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto read = testing::call_with_bound(stop_, [&] { return object.read_range(c.start, c.end); });
    ASSERT_FALSE(read.has_value());
    const auto error = store_error_of(read.error());
    ASSERT_TRUE(error.has_value()) << read.error().to_string();
    EXPECT_EQ(error->kind(), ErrorKind::RangeNotSatisfiable);
    EXPECT_EQ(error->message(), c.message);
  }
  EXPECT_EQ(calls(Operation::Get), 2u);
  EXPECT_FALSE(logs_.contains(LogLevel::info, kRetryingLogTarget, "retrying object store operation"));
  EXPECT_TRUE(logs_.contains(LogLevel::debug, kRetryingLogTarget, "not retrying object store operation"));
}

// A table whose info (as a stored manifest gives it) points past the end of
// its object: reading its index or filters ends with an error instead of
// retrying until shutdown.
TEST_F(LayersTest, TableInfoPointingPastTheObjectEndsWithAnError) {
  TableStore::Options options;
  options.path_resolver = PathResolver(path("db"));
  options.main_store = store_;
  const auto tables = TableStore::create(std::move(options));
  const SsTableId id = SsTableId::compacted(quarn::base::Ulid::from_parts(1700000000000, 1, 2));
  auto writer = tables->table_writer(id);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(writer.add(RowEntry{Bytes::from_string("key" + std::to_string(1000 + i)),
                                    ValueDeletable::value(Bytes::from_string("value")), 1, {}, {}}));
  }
  const SsTableHandle written = *std::move(writer).close();
  const std::uint64_t size = memory_->head(tables->path(id)).value().size;

  SsTableHandle hostile = written;
  hostile.info.index_offset = size + 100;
  hostile.info.filter_offset = size + 100;
  ASSERT_GT(hostile.info.filter_len, 0u);
  const auto index = testing::call_with_bound(stop_, [&] { return tables->read_index(hostile, false); });
  ASSERT_FALSE(index.has_value());
  const auto filters = testing::call_with_bound(stop_, [&] { return tables->read_filters(hostile, false); });
  ASSERT_FALSE(filters.has_value());
  for (const VorelDBError& error : {index.error(), filters.error()}) {
    EXPECT_EQ(error.code(), VorelDBError::Code::ObjectStoreError);
    const auto cause = store_error_of(error);
    ASSERT_TRUE(cause.has_value()) << error.to_string();
    EXPECT_EQ(cause->kind(), ErrorKind::RangeNotSatisfiable);
  }
  EXPECT_EQ(clock_->waiter_count(), 0u);
  EXPECT_FALSE(logs_.contains(LogLevel::info, kRetryingLogTarget, "retrying object store operation"));
  // The true info still reads.
  EXPECT_TRUE(tables->read_index(written, false).has_value());
}

// A put that a local directory can never hold while another object stands in
// the way ends at once with the invalid-path kind and the store's message.
TEST(RetryingObjectStore, PutsBlockedByAnotherObjectEndAtOnce) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("voreldb-retrying-blocked-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  auto local = qo::LocalFileSystemStore::open(root).value();
  auto faults = qo::FaultInjectingStore::create(local);
  std::stop_source stop;
  auto store = RetryingObjectStore::create(faults, std::make_shared<const DbRand>(1), std::make_shared<ManualClock>(),
                                           stop.get_token());
  ASSERT_TRUE(local->put(path("a"), Bytes::from_string("object")).has_value());
  ASSERT_TRUE(local->put(path("d/x"), Bytes::from_string("object")).has_value());
  qo::PutOptions create;
  create.mode = qo::PutMode::create();
  struct Case {
    const char* path;
    qo::PutOptions options;
    std::string message;
  };
  const Case cases[] = {{"a/b", {}, "`a` is an object, not a directory"},
                        {"a/b", create, "`a` is an object, not a directory"},
                        {"d", {}, "a directory of other objects is at this path"},
                        {"d", create, "a directory of other objects is at this path"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto put =
        testing::call_with_bound(stop, [&] { return store->put(path(c.path), Bytes::from_string("new"), c.options); });
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().kind(), ErrorKind::InvalidPath);
    EXPECT_EQ(put.error().message(), c.message);
  }
  // One attempt each; a create first meets the store's refusal of attributes.
  std::size_t puts = 0;
  for (const auto& call : faults->calls()) puts += call.operation == Operation::Put ? 1 : 0;
  EXPECT_EQ(puts, 6u);
  std::filesystem::remove_all(root);
}

// A create-if-absent put whose first attempt landed but whose answer was
// lost must not be taken for a conflict: the put identifier decides.
TEST_F(LayersTest, LandedButUnseenCreateIsASuccess) {
  fail(Operation::Put, "m/1", 1, 1, qo::Fault::fail_after(error_of(ErrorKind::Generic)));
  qo::PutOptions options;
  options.mode = qo::PutMode::create();
  options.attributes = {{"owner", "writer"}, {std::string(kPutIdAttribute), "caller-value"}};
  auto result = run_through_waits(Operation::Put, {100ms},
                                  [&] { return store_->put(path("m/1"), Bytes::from_string("v1"), options); });
  ASSERT_TRUE(result.has_value());
  const auto head = memory_->head(path("m/1")).value();
  EXPECT_EQ(result->e_tag, head.e_tag);
  EXPECT_EQ(result->version, head.version);

  const auto records = faults_->calls();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].outcome, ErrorKind::AlreadyExists);
  EXPECT_EQ(records[2].operation, Operation::Get);
  EXPECT_TRUE(records[2].head);
  // One identifier for every attempt; the caller's other attributes stay.
  const auto& sent = records[0].attributes;
  EXPECT_EQ(sent.at("owner"), "writer");
  EXPECT_EQ(sent.at(std::string(kPutIdAttribute)).size(), 26u);
  EXPECT_EQ(records[1].attributes, sent);
}

TEST_F(LayersTest, CreateOfAnotherWritersObjectIsAConflict) {
  ASSERT_TRUE(memory_->put(path("m/1"), Bytes::from_string("theirs")));
  qo::PutOptions options;
  options.mode = qo::PutMode::create();
  auto result = store_->put(path("m/1"), Bytes::from_string("ours"), options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(calls(Operation::Get), 1u);  // one verification read
}

TEST_F(LayersTest, VerificationThatFindsTheObjectGoneKeepsTheConflict) {
  fail(Operation::Put, "m/1", 1, 1, qo::Fault::fail_after(error_of(ErrorKind::Generic)));
  fail(Operation::Get, "m/1", 1, 1, qo::Fault::fail_before(error_of(ErrorKind::NotFound)));
  qo::PutOptions options;
  options.mode = qo::PutMode::create();
  auto result = run_through_waits(Operation::Put, {100ms},
                                  [&] { return store_->put(path("m/1"), Bytes::from_string("v"), options); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::AlreadyExists);
}

TEST_F(LayersTest, LandedButUnseenUpdateIsASuccess) {
  const auto first = memory_->put(path("v"), Bytes::from_string("1")).value();
  fail(Operation::Put, "v", 1, 1, qo::Fault::fail_after(error_of(ErrorKind::Generic)));
  qo::PutOptions options;
  options.mode = qo::PutMode::update(qo::UpdateVersion{first.e_tag.value(), first.version});
  auto result = run_through_waits(Operation::Put, {100ms},
                                  [&] { return store_->put(path("v"), Bytes::from_string("2"), options); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(faults_->calls()[1].outcome, ErrorKind::Precondition);
  EXPECT_EQ(result->e_tag, memory_->head(path("v")).value().e_tag);
}

TEST_F(LayersTest, OverwritePutsCarryNoIdentifier) {
  ASSERT_TRUE(store_->put(path("o"), Bytes::from_string("x")).has_value());
  EXPECT_TRUE(faults_->calls().at(0).attributes.empty());
}

TEST_F(LayersTest, CompletionThatLandedButReportedAlreadyExistsIsVerified) {
  fail(Operation::CompleteMultipart, "*", 1, 1, qo::Fault::fail_after(error_of(ErrorKind::AlreadyExists)));
  auto upload = store_->put_multipart(path("big"), {});
  ASSERT_TRUE(upload.has_value());
  ASSERT_TRUE((*upload)->put_part(Bytes::from_string("part")).has_value());
  auto completed = (*upload)->complete();
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->e_tag, memory_->head(path("big")).value().e_tag);
}

TEST(RetryingObjectStore, AStoreWithoutAttributesGetsThePutAgainWithoutTheIdentifier) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("voreldb-retrying-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  std::filesystem::remove_all(root);
  auto local = qo::LocalFileSystemStore::open(root).value();
  std::stop_source stop;
  auto store = RetryingObjectStore::create(local, std::make_shared<const DbRand>(1), std::make_shared<ManualClock>(),
                                           stop.get_token());
  qo::PutOptions options;
  options.mode = qo::PutMode::create();
  auto result = store->put(qo::Path::parse("t/1").value(), Bytes::from_string("x"), options);
  EXPECT_TRUE(result.has_value());
  auto again = store->put(qo::Path::parse("t/1").value(), Bytes::from_string("y"), options);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), ErrorKind::AlreadyExists);  // not verified after the fallback
  std::filesystem::remove_all(root);
}

TEST_F(LayersTest, InstrumentedLayerCountsEveryAttempt) {
  fail(Operation::Put, "a", 1, 2, qo::Fault::fail_before(error_of(ErrorKind::Generic)));
  EXPECT_TRUE(run_through_waits(Operation::Put, {100ms, 200ms},
                                [&] { return store_->put(path("a"), Bytes::from_string("x")); }));
  const MetricLabels put_labels = {{"api", "put"}, {"component", "db"}, {"op", "put"}, {"store_type", "main"}};
  EXPECT_EQ(recorder_->value(kRequestCountMetric, put_labels), 3);
  EXPECT_EQ(recorder_->value(kErrorCountMetric, put_labels), 2);
  EXPECT_EQ(recorder_->observation_count(kRequestDurationMetric, put_labels), 3u);
}

TEST(InstrumentedObjectStore, ChoosesTheMemberByOperation) {
  auto clock = std::make_shared<ManualClock>();
  auto memory = qo::InMemoryStore::create(clock);
  auto faults = qo::FaultInjectingStore::create(memory);
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  InstrumentedObjectStore store(faults, MetricsRecorderHelper(recorder, MetricLevel::Info),
                                ObjectStoreComponent::Compactor, true);
  EXPECT_EQ(store.display_name(), "InstrumentedObjectStore(FaultInjecting(InMemory))");
  // Twelve members: ten full sets of three metrics, two listing counters.
  EXPECT_EQ(recorder->metrics().size(), 32u);

  ASSERT_TRUE(memory->put(path("k"), Bytes::from_string("0123456789")));
  faults->add_rule(FaultRule{Operation::Delete, "missing", 1, 1, qo::Fault::fail_before(error_of(ErrorKind::Generic))});
  (void)store.head(path("k"));
  (void)store.get(path("k"));
  (void)store.get_range(path("k"), 0, 4);
  (void)store.list_all(path(""));
  (void)store.list_all(path(""), path("a"));
  (void)store.delete_object(path("k"));
  (void)store.delete_object(path("missing"));

  const auto labels = [](std::string_view op, std::string_view api) {
    return MetricLabels{{"api", std::string(api)}, {"component", "compactor"}, {"op", std::string(op)},
                        {"store_type", "wal"}};
  };
  struct Case {
    std::string_view op, api;
    std::int64_t requests, errors;
  };
  const Case cases[] = {{"get", "head", 1, 0},     {"get", "get", 1, 0},
                        {"get", "get_range", 1, 0}, {"get", "list", 1, 0},
                        {"get", "list_with_offset", 1, 0}, {"delete", "delete", 2, 1},
                        {"put", "put", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api);
    EXPECT_EQ(recorder->value(kRequestCountMetric, labels(c.op, c.api)), c.requests);
    EXPECT_EQ(recorder->value(kErrorCountMetric, labels(c.op, c.api)), c.errors);
  }
  // Listings keep only the request counter.
  EXPECT_FALSE(recorder->find(kErrorCountMetric, labels("get", "list")).has_value());
  const auto histogram = recorder->find(kRequestDurationMetric, labels("get", "head")).value();
  EXPECT_EQ(histogram.boundaries,
            (std::vector<double>{0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}));
  EXPECT_EQ(histogram.description, "Object store API request latency in seconds");
}

// Records the call tag each get carried to the inner store.
class TagProbe final : public qo::ObjectStore {
 public:
  explicit TagProbe(std::shared_ptr<qo::ObjectStore> inner) : inner_(std::move(inner)) {}
  std::string display_name() const override { return "TagProbe"; }
  using ObjectStore::get;
  using ObjectStore::put;
  std::expected<qo::PutResult, qo::Error> put(const qo::Path& l, Bytes p, const qo::PutOptions& o) override {
    return inner_->put(l, std::move(p), o);
  }
  std::expected<std::unique_ptr<qo::MultipartUpload>, qo::Error> put_multipart(const qo::Path& l,
                                                                               const qo::MultipartOptions& o) override {
    return inner_->put_multipart(l, o);
  }
  std::expected<qo::GetResult, qo::Error> get(const qo::Path& l, const qo::GetOptions& o) override {
    const auto* tag = ObjectStoreCallTag::find(o.extensions);
    tags.push_back(tag ? std::optional(*tag) : std::nullopt);
    return inner_->get(l, o);
  }
  std::unique_ptr<qo::ListStream> list(const qo::Path& p, const std::optional<qo::Path>& o) override {
    return inner_->list(p, o);
  }
  std::expected<qo::ListResult, qo::Error> list_with_delimiter(const qo::Path& p) override {
    return inner_->list_with_delimiter(p);
  }
  std::expected<void, qo::Error> delete_object(const qo::Path& l) override { return inner_->delete_object(l); }

  std::vector<std::optional<ObjectStoreCallTag>> tags;

 private:
  std::shared_ptr<qo::ObjectStore> inner_;
};

TEST_F(LayersTest, CallTagsTravelWithEveryAttempt) {
  const auto tag = ObjectStoreCallTag::for_table(true, ObjectStoreComponent::Reader);
  EXPECT_EQ(tag, (ObjectStoreCallTag{1, 2, 1}));
  EXPECT_EQ(*ObjectStoreCallTag::find(tag.to_extensions()), tag);
  EXPECT_EQ(ObjectStoreCallTag::find(qo::Extensions{}), nullptr);

  auto probe = std::make_shared<TagProbe>(faults_);
  auto store = RetryingObjectStore::create(probe, std::make_shared<const DbRand>(3), clock_, stop_.get_token());
  ASSERT_TRUE(memory_->put(path("t"), Bytes::from_string("abc")));
  fail(Operation::Get, "t", 1, 1, qo::Fault::fail_before(error_of(ErrorKind::Generic)));
  qo::GetOptions options;
  options.extensions = tag.to_extensions();
  auto result = run_through_waits(Operation::Get, {100ms}, [&] { return store->get(path("t"), options); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(probe->tags, (std::vector<std::optional<ObjectStoreCallTag>>{tag, tag}));
}

TEST(ObjectStoreErrorConversion, NotFoundIsADataErrorOtherKindsAreUnavailable) {
  const Error not_found(object_store_error(qo::Error::not_found("memory", "a/b")));
  EXPECT_EQ(not_found.kind(), voreldb::ErrorKind::data());
  EXPECT_TRUE(has_object_store_not_found(object_store_error(qo::Error::not_found("memory", "a/b"))));
  const Error exists(object_store_error(qo::Error::already_exists("memory", "a/b")));
  EXPECT_EQ(exists.kind(), voreldb::ErrorKind::unavailable());
  EXPECT_EQ(exists.msg(), "object store error");
  EXPECT_EQ(exists.to_string(), "Unavailable error: object store error (" +
                                    qo::Error::already_exists("memory", "a/b").to_string() + ")");
}

}  // namespace
}  // namespace voreldb
