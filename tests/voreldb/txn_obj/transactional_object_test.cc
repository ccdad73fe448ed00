// Numbered versions written only if absent, garbage-collection boundaries,
// and optimistic updates with epoch fencing, over a small text document.
#include "voreldb/txn_obj/transactional_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "base/logging.h"
#include "base/program_fault.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "../bounded_call.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using Kind = TransactionalObjectError::Kind;
using quarn::base::Bytes;
using quarn::base::ByteView;
using namespace std::chrono_literals;

// An epoch and a list of entries, stored as text lines.
struct Doc {
  std::uint64_t epoch = 0;
  std::vector<std::string> entries;
  friend bool operator==(const Doc&, const Doc&) = default;
};

class DocCodec final : public ObjectCodec<Doc> {
 public:
  Bytes encode(const Doc& doc) const override {
    std::string text = std::to_string(doc.epoch);
    for (const auto& e : doc.entries) text += "\n" + e;
    return Bytes::from_string(text);
  }
  std::expected<Doc, SharedErrorSource> decode(ByteView bytes) const override {
    const std::string text(quarn::base::as_string_view(bytes));
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::unexpected(make_message_error("doc", "not a doc"));
    Doc doc;
    std::size_t pos = text.find('\n');
    doc.epoch = std::stoull(text.substr(0, pos));
    while (pos != std::string::npos) {
      const std::size_t next = text.find('\n', pos + 1);
      doc.entries.push_back(text.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
      pos = next;
    }
    return doc;
  }
};

os::Path root() { return *os::Path::parse("db"); }
os::Path at(std::string_view text) { return *os::Path::parse(text); }

using Sequence = ObjectStoreSequencedStorageProtocol<Doc>;

// Never stopped: most tests end their retries by winning.
std::stop_source kNeverStopped;

RetryPolicy quick_retry() { return RetryPolicy(kNeverStopped.get_token(), RetryPolicy::default_clock(), 100us); }

std::shared_ptr<Sequence> sequence(std::shared_ptr<os::ObjectStore> store, RetryPolicy retry = quick_retry()) {
  return std::make_shared<Sequence>(root(), std::move(store), "doc", "doc", std::make_unique<DocCodec>(), retry);
}

// Retries that wait on a manual clock and end only when stopped.
struct StoppableRetries {
  std::shared_ptr<quarn::base::ManualClock> clock = std::make_shared<quarn::base::ManualClock>();
  std::stop_source stop;

  RetryPolicy policy() const { return RetryPolicy(stop.get_token(), clock, 10ms); }

  // Runs `call` on its own thread, lets it pass two retry waits, stops it
  // in the third and returns what it returned.
  template <class F>
  auto run_until_stopped(F&& call) -> std::invoke_result_t<F&> {
    std::optional<std::invoke_result_t<F&>> result;
    {
      std::jthread caller([&] { result.emplace(call()); });
      // Declared after the caller so that it stops the call before the
      // caller is joined, also when a wait below fails the test.
      const StopOnExit stop_on_exit{stop};
      for (int i = 0; i < 2; ++i) {
        clock->wait_for_waiters(1);
        clock->advance(10ms);
      }
      clock->wait_for_waiters(1);
    }
    return std::move(*result);
  }

 private:
  struct StopOnExit {
    std::stop_source& stop;
    ~StopOnExit() { stop.request_stop(); }
  };
};

Kind kind_of(const TransactionalObjectError& e) { return e.kind(); }

std::vector<std::uint64_t> ids(const std::vector<IdentifiedObjectMetadata>& listed) {
  std::vector<std::uint64_t> out;
  for (const auto& m : listed) out.push_back(m.id.id);
  return out;
}

TEST(TransactionalObjectError, DisplayTexts) {
  const auto source = make_message_error("test", "inner");
  const std::pair<TransactionalObjectError, const char*> cases[] = {
      {TransactionalObjectError::io_error(source), "io error"},
      {TransactionalObjectError::object_store_error(source), "object store error"},
      {TransactionalObjectError::object_update_timeout(std::chrono::seconds(1)), "object update timed out"},
      {TransactionalObjectError::bare(Kind::LatestRecordMissing), "failed to find latest record"},
      {TransactionalObjectError::bare(Kind::ObjectVersionExists), "object version exists"},
      {TransactionalObjectError::bare(Kind::Fenced), "detected newer client"},
      {TransactionalObjectError::bare(Kind::InvalidObjectState), "object in store is in an unexpected state"},
      {TransactionalObjectError::callback_error(source), "callback error"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(SequencedStorage, WritesOnlyIfAbsent) {
  auto store = os::InMemoryStore::create();
  auto seq = sequence(store);
  EXPECT_EQ(*seq->try_read_latest(), std::nullopt);
  EXPECT_EQ(*seq->try_read_latest_unchecked(), std::nullopt);
  EXPECT_TRUE(seq->list(IdBound::unbounded(), IdBound::unbounded())->empty());
  EXPECT_EQ(seq->write(std::nullopt, Doc{1, {"a"}})->id, 1u);
  EXPECT_TRUE(store->head(at("db/doc/00000000000000000001.doc")).has_value());
  EXPECT_EQ(seq->write(MonotonicId{1}, Doc{1, {"b"}})->id, 2u);
  // Two writers holding id 1: the second loses.
  EXPECT_EQ(kind_of(error_of(seq->write(MonotonicId{1}, Doc{}))), Kind::ObjectVersionExists);
  const auto latest = *seq->try_read_latest();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->first, MonotonicId{2});
  EXPECT_EQ(latest->second, (Doc{1, {"b"}}));
  EXPECT_EQ(MonotonicId{7}.debug_string(), "MonotonicId { id: 7 }");
}

TEST(SequencedStorage, ListingParsesNamesAndSkipsForeignFiles) {
  auto store = os::InMemoryStore::create();
  auto seq = sequence(store);
  for (const char* name : {"00000000000000000001.doc", "2.doc", "+3.doc", "00000000000000000004.old.doc",
                           "5.doc", "6.doc", "foo.doc", "7.tmp", "7", "-7.doc"}) {
    ASSERT_TRUE(store->put(at(std::string("db/doc/") + name), Bytes::from_string("0")).has_value());
  }
  quarn::base::LogCapture capture;
  EXPECT_EQ(ids(*seq->list(IdBound::unbounded(), IdBound::unbounded())), std::vector<std::uint64_t>({1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "voreldb::txn_obj",
                               "unknown file in directory [base=db/doc, location=db/doc/foo.doc"));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "voreldb::txn_obj", "error=InvalidObjectState]"));
  EXPECT_EQ(ids(*seq->list(IdBound::included(3), IdBound::excluded(5))), std::vector<std::uint64_t>({3, 4}));
  EXPECT_EQ(ids(*seq->list(IdBound::excluded(3), IdBound::included(5))), std::vector<std::uint64_t>({4, 5}));
}

TEST(SequencedStorage, DecodeFailuresAndVanishedObjects) {
  auto inner = os::InMemoryStore::create();
  auto faulty = os::FaultInjectingStore::create(inner);
  auto seq = sequence(faulty);
  ASSERT_TRUE(seq->write(std::nullopt, Doc{}).has_value());
  ASSERT_TRUE(inner->put(at("db/doc/00000000000000000002.doc"), Bytes::from_string("garbage")).has_value());
  EXPECT_EQ(kind_of(error_of(seq->try_read_unchecked(MonotonicId{2}))), Kind::CallbackError);
  EXPECT_EQ(*seq->try_read_unchecked(MonotonicId{9}), std::nullopt);
  ASSERT_TRUE(inner->put(at("db/doc/00000000000000000002.doc"), Bytes::from_string("4\nx")).has_value());
  // The latest version vanishes between the listing and the read once.
  faulty->add_rule({os::Operation::Get, "db/doc/00000000000000000002.doc", 2, 2,
                    os::Fault::fail_before(os::Error::not_found("fault", "db/doc/00000000000000000002.doc"))});
  quarn::base::LogCapture capture;
  const auto latest = *seq->try_read_latest_unchecked();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->second, (Doc{4, {"x"}}));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "voreldb::txn_obj",
                               "listed file missing on read, retrying [location=db/doc/00000000000000000002.doc]"));
}

// A listed version whose name is not in the zero-padded form (2.doc) is read
// where it was listed. Read at the padded name it would look vanished on
// every attempt, and the read of the latest version would never end.
TEST(SequencedStorage, LatestVersionIsReadWhereItWasListed) {
  auto store = os::InMemoryStore::create();
  StoppableRetries retries;
  auto seq = sequence(store, retries.policy());
  ASSERT_TRUE(seq->write(std::nullopt, Doc{1, {}}).has_value());
  ASSERT_TRUE(store->put(at("db/doc/2.doc"), Bytes::from_string("2\nshort name")).has_value());
  // Retries would wait on the manual clock, which never moves here.
  const auto latest = testing::call_with_bound(retries.stop, [&] { return seq->try_read_latest(); });
  EXPECT_EQ(retries.clock->waiter_count(), 0u);
  ASSERT_TRUE(latest.has_value());
  ASSERT_TRUE(latest->has_value());
  EXPECT_EQ((*latest)->first, MonotonicId{2});
  EXPECT_EQ((*latest)->second, (Doc{2, {"short name"}}));
}

TEST(SequencedStorage, BoundaryGuardsReadsWritesAndDeletes) {
  auto store = os::InMemoryStore::create();
  auto seq = sequence(store);
  for (std::uint64_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(seq->write(i == 0 ? std::nullopt : std::optional(MonotonicId{i}), Doc{i, {}}).has_value());
  }
  EXPECT_EQ(kind_of(error_of(seq->delete_version(MonotonicId{2}))), Kind::InvalidObjectState);
  EXPECT_TRUE(store->head(at("db/doc/00000000000000000002.doc")).has_value());
  ASSERT_TRUE(seq->advance(2).has_value());
  ASSERT_TRUE(seq->delete_version(MonotonicId{2}).has_value());
  EXPECT_FALSE(store->head(at("db/doc/00000000000000000002.doc")).has_value());
  EXPECT_EQ((*seq->try_read_latest())->first, MonotonicId{3});
  // A write landing at or below the boundary counts as lost though it exists.
  ASSERT_TRUE(seq->advance(4).has_value());
  EXPECT_EQ(kind_of(error_of(seq->write(MonotonicId{3}, Doc{}))), Kind::ObjectVersionExists);
  EXPECT_TRUE(store->head(at("db/doc/00000000000000000004.doc")).has_value());
}

TEST(SequencedStorage, ReadBehindBoundaryStopsOnCancellation) {
  auto store = os::InMemoryStore::create();
  StoppableRetries retries;
  auto seq = sequence(store, retries.policy());
  ASSERT_TRUE(seq->write(std::nullopt, Doc{}).has_value());
  ASSERT_TRUE(seq->advance(1).has_value());
  // Every latest version is behind the boundary: the read retries with a
  // delay until the task is cancelled.
  quarn::base::LogCapture capture;
  const auto latest = retries.run_until_stopped([&] { return seq->try_read_latest(); });
  ASSERT_FALSE(latest.has_value());
  EXPECT_EQ(kind_of(latest.error()), Kind::ObjectVersionExists);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "voreldb::txn_obj",
                               "sequenced read behind boundary: id=MonotonicId { id: 1 }"));
}

// A version that is listed but never found again would be read without end.
TEST(SequencedStorage, ReadOfAVanishingLatestVersionStopsOnCancellation) {
  auto faulty = os::FaultInjectingStore::create(os::InMemoryStore::create());
  StoppableRetries retries;
  auto seq = sequence(faulty, retries.policy());
  ASSERT_TRUE(seq->write(std::nullopt, Doc{}).has_value());
  faulty->add_rule({os::Operation::Get, "db/doc/00000000000000000001.doc", 1, UINT64_MAX,
                    os::Fault::fail_before(os::Error::not_found("fault", "db/doc/00000000000000000001.doc"))});
  const auto latest = retries.run_until_stopped([&] { return seq->try_read_latest(); });
  ASSERT_FALSE(latest.has_value());
  EXPECT_EQ(kind_of(latest.error()), Kind::ObjectStoreError);
  EXPECT_EQ(latest.error().source()->to_string(), "listed object not found: db/doc/00000000000000000001.doc");
}

TEST(RetryPolicy, NeedsAStopTokenThatCanStop) {
  EXPECT_FALSE(std::is_default_constructible_v<RetryPolicy>);
  EXPECT_FALSE((std::is_constructible_v<ObjectStoreBoundaryObject, os::Path, std::shared_ptr<os::ObjectStore>,
                                        std::string_view>));
  EXPECT_FALSE((std::is_constructible_v<Sequence, os::Path, std::shared_ptr<os::ObjectStore>, std::string_view,
                                        std::string_view, std::unique_ptr<ObjectCodec<Doc>>>));
  EXPECT_THROW(RetryPolicy(std::stop_token()), quarn::base::ProgramFault);
}

TEST(BoundaryObject, ChecksAndStoredContents) {
  auto store = os::InMemoryStore::create();
  ObjectStoreBoundaryObject boundary(root(), store, "doc", quick_retry());
  EXPECT_EQ(boundary.path().str(), "db/gc/doc.boundary");
  EXPECT_TRUE(boundary.check(1).has_value());
  EXPECT_EQ(kind_of(error_of(boundary.check(0))), Kind::ObjectVersionExists);
  struct Case {
    std::string content;
    std::optional<std::uint64_t> value;
  };
  for (const Case& c : {Case{"17", 17}, Case{"  17 \n", 17}, Case{"+17", 17}, Case{"", std::nullopt},
                        Case{"-1", std::nullopt}, Case{"abc", std::nullopt},
                        Case{"18446744073709551616", std::nullopt}, Case{"\xff" "1", std::nullopt}}) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(store->put(boundary.path(), Bytes::from_string(c.content)).has_value());
    ObjectStoreBoundaryObject fresh(root(), store, "doc", quick_retry());
    const auto state = fresh.read_boundary();
    if (c.value) {
      ASSERT_TRUE(state.has_value());
      EXPECT_EQ(state->value, *c.value);
      EXPECT_EQ(kind_of(error_of(fresh.check(17))), Kind::ObjectVersionExists);
      EXPECT_TRUE(fresh.check(18).has_value());
    } else {
      EXPECT_EQ(kind_of(error_of(state)), Kind::InvalidObjectState);
    }
  }
}

TEST(BoundaryObject, AdvanceOnlyGrowsAcrossProcesses) {
  auto inner = os::InMemoryStore::create();
  auto store = os::FaultInjectingStore::create(inner);
  ObjectStoreBoundaryObject first(root(), store, "doc", quick_retry());
  ObjectStoreBoundaryObject second(root(), store, "doc", quick_retry());
  ASSERT_TRUE(second.read_boundary().has_value());  // sees no object yet: a stale view
  ASSERT_TRUE(first.advance(20).has_value());
  EXPECT_EQ(inner->get(first.path())->body.as_string_view(), "20");
  // The second process's create-if-absent fails; it re-reads 20 and writes 25.
  ASSERT_TRUE(second.advance(25).has_value());
  EXPECT_EQ(inner->get(first.path())->body.as_string_view(), "25");
  // Advancing below the stored value writes nothing.
  const std::size_t puts_before = store->calls().size();
  ASSERT_TRUE(second.advance(10).has_value());
  EXPECT_EQ(store->calls().size(), puts_before);
  // A check at or below the cached value costs no I/O.
  EXPECT_EQ(kind_of(error_of(second.check(25))), Kind::ObjectVersionExists);
  EXPECT_EQ(store->calls().size(), puts_before);
  // A value replaced from outside with a smaller one reads as the cached one.
  ASSERT_TRUE(inner->put(first.path(), Bytes::from_string("5")).has_value());
  EXPECT_EQ(second.read_boundary()->value, 25u);
}

// A boundary put that loses every race (or a store that never reports what
// it holds) would make the advance loop without end.
TEST(BoundaryObject, AdvanceThatAlwaysLosesStopsOnCancellation) {
  auto store = os::FaultInjectingStore::create(os::InMemoryStore::create());
  StoppableRetries retries;
  ObjectStoreBoundaryObject boundary(root(), store, "doc", retries.policy());
  store->add_rule({os::Operation::Put, "db/gc/doc.boundary", 1, UINT64_MAX,
                   os::Fault::fail_before(os::Error::already_exists("fault", "db/gc/doc.boundary"))});
  const auto advanced = retries.run_until_stopped([&] { return boundary.advance(5); });
  ASSERT_FALSE(advanced.has_value());
  EXPECT_EQ(kind_of(advanced.error()), Kind::ObjectStoreError);
}

using Object = SimpleTransactionalObject<Doc>;
using Fenced = FenceableTransactionalObject<Doc>;

MutatorResult<Doc> append(Object& object, std::string entry) {
  DirtyObject<Doc> dirty = object.prepare_dirty();
  dirty.value.entries.push_back(std::move(entry));
  return dirty;
}

TEST(TransactionalObject, UpdatesRetryAfterLostRaces) {
  auto seq = sequence(os::InMemoryStore::create());
  Object a = *Object::init(seq, Doc{});
  Object b = **Object::try_load(seq);
  auto stale = a.prepare_dirty();
  ASSERT_TRUE(a.maybe_apply_update([](Object& o) { return append(o, "from-a"); }).has_value());
  // A copy made before a successful update is refused without I/O.
  EXPECT_EQ(kind_of(error_of(a.update(stale))), Kind::ObjectVersionExists);
  // b loses the race for version 2, refreshes and applies its change again.
  ASSERT_TRUE(b.maybe_apply_update([](Object& o) { return append(o, "from-b"); }).has_value());
  EXPECT_EQ(b.id(), MonotonicId{3});
  EXPECT_EQ(b.object().entries, std::vector<std::string>({"from-a", "from-b"}));
  // Nothing to do writes nothing.
  ASSERT_TRUE(b.maybe_apply_update([](Object&) -> MutatorResult<Doc> { return std::nullopt; }).has_value());
  EXPECT_EQ(ids(*seq->list(IdBound::unbounded(), IdBound::unbounded())), std::vector<std::uint64_t>({1, 2, 3}));
  // A failing mutator is a callback error and writes nothing.
  const auto failed = b.maybe_apply_update(
      [](Object&) -> MutatorResult<Doc> { return std::unexpected(make_message_error("test", "no")); });
  EXPECT_EQ(kind_of(error_of(failed)), Kind::CallbackError);
  EXPECT_EQ(kind_of(error_of(Object::init(seq, Doc{}))), Kind::ObjectVersionExists);
}

TEST(TransactionalObject, UpdateThatAlwaysLosesStopsOnCancellation) {
  auto store = os::FaultInjectingStore::create(os::InMemoryStore::create());
  StoppableRetries retries;
  auto seq = sequence(store, retries.policy());
  Object object = *Object::init(seq, Doc{});
  store->add_rule({os::Operation::Put, "db/doc/*", 1, UINT64_MAX,
                   os::Fault::fail_before(os::Error::already_exists("fault", "db/doc"))});
  int attempts = 0;
  const auto updated = retries.run_until_stopped([&] {
    return object.maybe_apply_update([&](Object& o) {
      ++attempts;
      return append(o, "entry");
    });
  });
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(kind_of(updated.error()), Kind::ObjectVersionExists);
  EXPECT_EQ(attempts, 3);
}

std::uint64_t epoch_of(const Doc& d) { return d.epoch; }
void set_epoch(Doc& d, std::uint64_t e) { d.epoch = e; }
const auto kClock = std::make_shared<quarn::base::SystemClock>();

TEST(FenceableObject, NewerEpochFencesTheOlderOwnerForGood) {
  auto seq = sequence(os::InMemoryStore::create());
  ASSERT_TRUE(Object::init(seq, Doc{3, {}}).has_value());
  Fenced a = *Fenced::init(**Object::try_load(seq), std::chrono::seconds(5), kClock, epoch_of, set_epoch);
  EXPECT_EQ(a.local_epoch(), 4u);
  Fenced b = *Fenced::init(**Object::try_load(seq), std::chrono::seconds(5), kClock, epoch_of, set_epoch);
  EXPECT_EQ(b.local_epoch(), 5u);
  const auto attempt = a.maybe_apply_update([](Fenced& o) -> MutatorResult<Doc> {
    auto dirty = o.prepare_dirty();
    if (!dirty) return std::unexpected(std::make_shared<TransactionalObjectError>(dirty.error()));
    return std::move(*dirty);
  });
  EXPECT_EQ(kind_of(error_of(attempt)), Kind::Fenced);
  // Fenced from now on.
  EXPECT_EQ(kind_of(error_of(a.refresh())), Kind::Fenced);
  EXPECT_EQ(kind_of(error_of(a.prepare_dirty())), Kind::Fenced);
  EXPECT_EQ(kind_of(error_of(a.update(DirtyObject<Doc>{a.id(), a.object()}))), Kind::Fenced);
  EXPECT_TRUE(b.refresh().has_value());
}

TEST(FenceableObject, ClaimsAnExactEpoch) {
  auto seq = sequence(os::InMemoryStore::create());
  ASSERT_TRUE(Object::init(seq, Doc{5, {}}).has_value());
  EXPECT_EQ(kind_of(Fenced::init_with_epoch(**Object::try_load(seq), std::chrono::seconds(1), kClock, epoch_of,
                                            set_epoch, 5)
                        .error()),
            Kind::Fenced);
  EXPECT_EQ((*seq->try_read_latest())->first, MonotonicId{1});
  const auto claimed =
      Fenced::init_with_epoch(**Object::try_load(seq), std::chrono::seconds(1), kClock, epoch_of, set_epoch, 6);
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ((*seq->try_read_latest())->second.epoch, 6u);
}

TEST(FenceableObject, StoredEpochGoingBackIsRefused) {
  auto seq = sequence(os::InMemoryStore::create());
  ASSERT_TRUE(Object::init(seq, Doc{1, {}}).has_value());
  Fenced a = *Fenced::init(**Object::try_load(seq), std::chrono::seconds(1), kClock, epoch_of, set_epoch);
  ASSERT_TRUE(seq->write(a.id(), Doc{0, {}}).has_value());  // written from outside
  EXPECT_EQ(kind_of(error_of(a.refresh())), Kind::InvalidObjectState);
}

// B loads the object, A claims the next epoch, then B claims: B's first
// attempt loses the race for the next version, and its retry must claim an
// epoch above A's (read again from the version A wrote), so that A is fenced.
// A claimer that kept the epoch it first read would share A's epoch and
// leave two owners.
TEST(FenceableObject, TwoClaimersRacingForOneEpoch) {
  auto seq = sequence(os::InMemoryStore::create());
  ASSERT_TRUE(Object::init(seq, Doc{3, {}}).has_value());
  Object b_loaded = **Object::try_load(seq);
  Fenced a = *Fenced::init(**Object::try_load(seq), std::chrono::seconds(5), kClock, epoch_of, set_epoch);
  EXPECT_EQ(a.local_epoch(), 4u);
  const auto b = Fenced::init(std::move(b_loaded), std::chrono::seconds(5), kClock, epoch_of, set_epoch);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->local_epoch(), 5u);
  EXPECT_EQ(b->id(), MonotonicId{3});
  EXPECT_EQ(kind_of(a.refresh().error()), Kind::Fenced);
  const auto latest = *seq->try_read_latest();
  EXPECT_EQ(latest->first, MonotonicId{3});
  EXPECT_EQ(latest->second.epoch, 5u);
}

// The largest epoch has no successor: a claim is refused instead of wrapping
// to 0, which would leave the owner of the largest epoch unfenced.
TEST(FenceableObject, ClaimPastTheLargestEpochIsRefused) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto seq = sequence(os::InMemoryStore::create());
  ASSERT_TRUE(Object::init(seq, Doc{kMax - 1, {}}).has_value());
  Fenced owner = *Fenced::init_with_epoch(**Object::try_load(seq), std::chrono::seconds(1), kClock, epoch_of,
                                          set_epoch, kMax);
  quarn::base::LogCapture capture;
  const auto next = Fenced::init(**Object::try_load(seq), std::chrono::seconds(1), kClock, epoch_of, set_epoch);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(kind_of(next.error()), Kind::InvalidObjectState);
  EXPECT_TRUE(capture.contains(spdlog::level::err, "voreldb::txn_obj",
                               "the stored epoch is the largest possible, no newer epoch can be claimed "
                               "[stored=18446744073709551615]"));
  // Nothing was written and the owner keeps its epoch.
  EXPECT_EQ((*seq->try_read_latest())->first, MonotonicId{2});
  EXPECT_TRUE(owner.refresh().has_value());
  EXPECT_EQ(owner.local_epoch(), kMax);
}

TEST(FenceableObject, ClaimThatAlwaysLosesTimesOut) {
  auto inner = os::InMemoryStore::create();
  auto store = os::FaultInjectingStore::create(inner);
  auto seq = sequence(store);
  ASSERT_TRUE(Object::init(seq, Doc{}).has_value());
  store->add_rule({os::Operation::Put, "db/doc/*", 1, UINT64_MAX,
                   os::Fault::fail_before(os::Error::already_exists("fault", "db/doc"))});
  auto clock = std::make_shared<quarn::base::ManualClock>();
  std::optional<TxnResult<Fenced>> result;
  std::thread claim([&] {
    result.emplace(Fenced::init(**Object::try_load(seq), std::chrono::seconds(3), clock, epoch_of, set_epoch));
  });
  // Each lost attempt waits on the clock; move it past the timeout.
  clock->wait_for_waiters(1);
  clock->advance(std::chrono::seconds(3));
  claim.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(kind_of(result->error()), Kind::ObjectUpdateTimeout);
  EXPECT_EQ(result->error().to_string(), "object update timed out");
}

TEST(FenceableObject, ClaimThatAlwaysLosesStopsOnCancellation) {
  auto store = os::FaultInjectingStore::create(os::InMemoryStore::create());
  StoppableRetries retries;
  auto seq = sequence(store, retries.policy());
  ASSERT_TRUE(Object::init(seq, Doc{}).has_value());
  store->add_rule({os::Operation::Put, "db/doc/*", 1, UINT64_MAX,
                   os::Fault::fail_before(os::Error::already_exists("fault", "db/doc"))});
  const auto claimed = retries.run_until_stopped(
      [&] { return Fenced::init(**Object::try_load(seq), std::chrono::hours(1), retries.clock, epoch_of, set_epoch); });
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(kind_of(claimed.error()), Kind::ObjectVersionExists);
}

}  // namespace
}  // namespace voreldb
