// The in-process blob publication coordinator: permits, publication and
// release, and the delete fences against permits and reference guards. The
// main cases run on the in-memory, local-directory and S3 (moto) stores,
// each behind the fault-injecting store that records every call.
#include "db/index_v2/blob_publication/process_local.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "db/index_v2/blob_publication/blob_path.h"
#include "moto_server.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "runtime/thread_pool.h"
#include "support/error_of.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace quarn::db::index_v2::blob_publication {
namespace {

using namespace std::chrono_literals;
using model::BlobGcRunId;
using model::BlobPublicationPermitId;
using objstore::Operation;
using Status = BlobPublicationStatus::Kind;
using Authority = BlobReleaseAuthority::Kind;
using Acquisition = BlobDeleteFenceAcquisition::Kind;
using testing_support::error_of;

constexpr std::string_view kPrefix = "/tenants/db/";

BlobRef ref_of(std::string_view text) {
  const base::Bytes bytes = base::Bytes::from_string(text);
  return BlobRef{base::sha256(bytes), bytes.size()};
}

std::shared_ptr<const base::Bytes> payload_of(std::string_view text) {
  return std::make_shared<const base::Bytes>(base::Bytes::from_string(text));
}

base::Uuid id(std::uint64_t n) { return base::Uuid::from_u64_pair(0x1000, n); }
BlobGcRunId run(std::uint64_t n) { return BlobGcRunId(base::Uuid::from_u64_pair(0x2000, n)); }

template <class T>
std::string outcome(const std::expected<T, BlobPublicationError>& result) {
  return result ? "ok" : result.error().to_string();
}

std::string status_text(const std::expected<BlobPublicationStatus, BlobPublicationError>& status) {
  return status ? std::string(to_string(status->kind)) : status.error().to_string();
}

// SHA-256 hex digests from Python's hashlib, one per input line (hex).
std::vector<std::string> hashlib_digests(const std::vector<std::string>& inputs) {
  std::string input;
  for (const auto& text : inputs) input += base::to_hex(base::as_bytes(text)) + "\n";
  const std::string out = quarn::testing::run_python_code(
      "import hashlib, sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(hashlib.sha256(bytes.fromhex(line)).hexdigest())\n",
      input, quarn::testing::python_with({"hashlib"}));
  std::vector<std::string> digests;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    digests.push_back(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return digests;
}

enum class StoreKind { Memory, Local, S3 };

std::string store_name(const ::testing::TestParamInfo<StoreKind>& info) {
  switch (info.param) {
    case StoreKind::Memory:
      return "Memory";
    case StoreKind::Local:
      return "Local";
    case StoreKind::S3:
      return "S3";
  }
  return "Unknown";
}

class BlobPublicationTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    std::shared_ptr<objstore::ObjectStore> inner;
    switch (GetParam()) {
      case StoreKind::Memory:
        inner = objstore::InMemoryStore::create();
        break;
      case StoreKind::Local: {
        auto local = objstore::LocalFileSystemStore::open(dir_.path());
        ASSERT_TRUE(local.has_value()) << local.error().to_string();
        inner = *local;
        break;
      }
      case StoreKind::S3:
        inner = objstore::testing::MotoServer::instance().make_store();
        break;
    }
    store_ = objstore::FaultInjectingStore::create(inner);
    coordinator_ = ProcessLocalBlobPublicationCoordinator::create(
        store_, std::string(kPrefix), BlobCoordinatorConfig{30000, 300000, 5000},
        ProcessLocalBlobPublicationCoordinator::Runtime{clock_, pool_});
  }

  std::size_t puts() const {
    std::size_t count = 0;
    for (const auto& call : store_->calls()) count += call.operation == Operation::Put;
    return count;
  }
  objstore::Path path_of(const BlobRef& blob) const { return *blob_object_store_path(kPrefix, blob.sha256); }
  BlobPublicationPermitId reserve(const BlobRef& blob, std::uint64_t intent = 1, std::uint64_t owner = 1) {
    auto permit = coordinator_->reserve(blob, id(intent), id(owner));
    if (!permit) ADD_FAILURE() << permit.error().to_string();
    return permit.value_or(BlobPublicationPermitId(base::Uuid{}));
  }
  BlobDeleteFence fenced(const BlobRef& blob, std::uint64_t run_id = 1) {
    const BlobDeleteFence fence{run(run_id), blob};
    EXPECT_EQ(coordinator_->begin_delete(fence).kind, Acquisition::Acquired);
    return fence;
  }

  testing_support::TempDir dir_{"blob-publication"};
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<runtime::ThreadPool> pool_ = std::make_shared<runtime::ThreadPool>("blob-test", 2);
  std::shared_ptr<objstore::FaultInjectingStore> store_;
  std::shared_ptr<ProcessLocalBlobPublicationCoordinator> coordinator_;
};

INSTANTIATE_TEST_SUITE_P(Stores, BlobPublicationTest,
                         ::testing::Values(StoreKind::Memory, StoreKind::Local, StoreKind::S3), store_name);

TEST_P(BlobPublicationTest, PublishesOnceAtTheContentPathAndReleases) {
  const std::vector<std::string> texts = {"split bundle bytes", ""};
  const std::vector<std::string> digests = hashlib_digests(texts);
  ASSERT_EQ(digests.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].empty() ? "empty payload" : texts[i]);
    const BlobRef blob = ref_of(texts[i]);
    EXPECT_EQ(base::to_hex(blob.sha256), digests[i]);
    EXPECT_EQ(path_of(blob).str(), "tenants/db/fts/blobs/" + digests[i]);

    const std::size_t puts_before = puts();
    const BlobPublicationPermitId permit = reserve(blob);
    EXPECT_EQ(status_text(coordinator_->publication_status(permit)), "Reserved");
    EXPECT_EQ(outcome(coordinator_->validate_for(permit)), "ok");
    auto published = coordinator_->publish(permit, payload_of(texts[i]), {});
    ASSERT_TRUE(published) << published.error().to_string();
    EXPECT_EQ(*published, BlobPublicationStatus::succeeded(blob));
    auto stored = store_->get(path_of(blob), objstore::GetOptions{});
    ASSERT_TRUE(stored) << stored.error().to_string();
    EXPECT_EQ(stored->body.as_string_view(), texts[i]);

    // A second publish answers at once and writes nothing.
    EXPECT_EQ(coordinator_->publish(permit, payload_of(texts[i]), {}), BlobPublicationStatus::succeeded(blob));
    EXPECT_EQ(puts(), puts_before + 1);
    EXPECT_EQ(coordinator_->publication_status(permit), BlobPublicationStatus::succeeded(blob));

    ASSERT_EQ(outcome(coordinator_->release(permit, {Authority::Committed, permit})), "ok");
    EXPECT_EQ(status_text(coordinator_->publication_status(permit)), "blob publication permit is unknown");
    EXPECT_EQ(outcome(coordinator_->release(permit, {Authority::Committed, permit})), "ok");
    EXPECT_NE(reserve(blob), permit);  // the identity is free again
  }
}

TEST_P(BlobPublicationTest, ReservationsAnswerPerIdentityUntilTheyExpire) {
  const BlobRef blob = ref_of("bytes");
  const BlobPublicationPermitId permit = reserve(blob);
  EXPECT_EQ(reserve(blob), permit);
  EXPECT_NE(reserve(blob, 2, 1), permit);
  EXPECT_NE(reserve(blob, 1, 2), permit);
  clock_->advance(29999ms);
  EXPECT_EQ(reserve(blob), permit);
  clock_->advance(1ms);  // at the time to live: expired
  const BlobPublicationPermitId renewed = reserve(blob);
  EXPECT_NE(renewed, permit);
  EXPECT_EQ(status_text(coordinator_->publication_status(permit)), "ExpiredUnused");
  EXPECT_EQ(outcome(coordinator_->validate_for(permit)), "blob publication permit expired before use");
  EXPECT_EQ(status_text(coordinator_->publish(permit, payload_of("bytes"), {})), "ExpiredUnused");
  EXPECT_EQ(puts(), 0u);
  // The new permit still works.
  EXPECT_EQ(status_text(coordinator_->publish(renewed, payload_of("bytes"), {})), "Succeeded");
}

TEST_P(BlobPublicationTest, MismatchingPayloadFailsThePermitForGood) {
  const BlobRef blob = ref_of("declared");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"other digest, same length", "DECLARED"},
      {"other length", "declared!"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const BlobPublicationPermitId permit = reserve(blob, cases.size() + name.size());
    EXPECT_EQ(status_text(coordinator_->publish(permit, payload_of(bytes), {})),
              "blob publication payload does not match its declared reference");
    EXPECT_EQ(status_text(coordinator_->publication_status(permit)), "DefinitivelyFailed");
    EXPECT_EQ(status_text(coordinator_->publish(permit, payload_of("declared"), {})), "DefinitivelyFailed");
    EXPECT_EQ(outcome(coordinator_->validate_for(permit)),
              "blob publication payload does not match its declared reference");
  }
  EXPECT_EQ(puts(), 0u);
}

TEST_P(BlobPublicationTest, ReleaseFollowsTheAuthorityTable) {
  // Each status as its own permit; InFlight through a put that failed.
  store_->add_rule({.operation = Operation::Put,
                    .path_pattern = "*" + base::to_hex(ref_of("ambiguous").sha256),
                    .fault = objstore::Fault::fail_before(objstore::Error::generic("fault", "connection reset"))});
  struct Case {
    Status status;
    bool committed, abandoned, collector;
  };
  const std::vector<Case> cases = {
      {Status::Reserved, false, true, false},          {Status::InFlight, false, false, false},
      {Status::Succeeded, true, false, true},          {Status::DefinitivelyFailed, false, true, true},
      {Status::ExpiredUnused, false, true, true},
  };
  for (const auto& c : cases) {
    for (const Authority kind : {Authority::Committed, Authority::Abandoned, Authority::Collector}) {
      const bool allowed = kind == Authority::Committed   ? c.committed
                           : kind == Authority::Abandoned ? c.abandoned
                                                          : c.collector;
      SCOPED_TRACE(std::string(to_string(c.status)) + " released as " + std::to_string(static_cast<int>(kind)));
      auto coordinator = ProcessLocalBlobPublicationCoordinator::create(
          store_, std::string(kPrefix), BlobCoordinatorConfig{30000, 300000, 5000},
          ProcessLocalBlobPublicationCoordinator::Runtime{clock_, pool_});
      const std::string text = c.status == Status::InFlight ? "ambiguous" : "content";
      auto permit = *coordinator->reserve(ref_of(text), id(1), id(1));
      switch (c.status) {
        case Status::Reserved:
          break;
        case Status::InFlight:
          (void)coordinator->publish(permit, payload_of(text), {});
          break;
        case Status::Succeeded:
          ASSERT_TRUE(coordinator->publish(permit, payload_of(text), {}));
          break;
        case Status::DefinitivelyFailed:
          (void)coordinator->publish(permit, payload_of("CONTENT"), {});
          break;
        case Status::ExpiredUnused:
          clock_->advance(30s);
          break;
      }
      ASSERT_EQ(status_text(coordinator->publication_status(permit)), to_string(c.status));
      EXPECT_EQ(outcome(coordinator->release(permit, {kind, BlobPublicationPermitId(id(77))})),
                "blob publication release authority mismatch");
      EXPECT_EQ(outcome(coordinator->release(permit, {kind, permit})),
                allowed ? "ok" : "blob publication release authority mismatch");
      EXPECT_EQ(status_text(coordinator->publication_status(permit)),
                allowed ? "blob publication permit is unknown" : to_string(c.status));
    }
  }
}

TEST_P(BlobPublicationTest, FailedPutLeavesTheOutcomeAmbiguousForGood) {
  const BlobRef blob = ref_of("ambiguous");
  const objstore::Error put_error = objstore::Error::generic("fault", "connection reset");
  store_->add_rule({Operation::Put, "*", 1, 1, objstore::Fault::fail_before(put_error)});
  const BlobPublicationPermitId permit = reserve(blob);
  const std::string ambiguous = "blob publication outcome is ambiguous: " + put_error.to_string();
  EXPECT_EQ(status_text(coordinator_->publish(permit, payload_of("ambiguous"), {})), ambiguous);
  EXPECT_EQ(status_text(coordinator_->publish(permit, payload_of("ambiguous"), {})), ambiguous);
  EXPECT_EQ(puts(), 1u);
  EXPECT_EQ(status_text(coordinator_->publication_status(permit)), "InFlight");
  EXPECT_EQ(reserve(blob), permit);
  for (const Authority kind : {Authority::Committed, Authority::Abandoned, Authority::Collector}) {
    EXPECT_EQ(outcome(coordinator_->release(permit, {kind, permit})), "blob publication release authority mismatch");
  }
  // The blob can never be deleted by this process.
  const BlobDeleteFence fence = fenced(blob);
  clock_->advance(1h);
  EXPECT_EQ(coordinator_->check_quiescent(fence), false);
  EXPECT_EQ(outcome(coordinator_->delete_blob(fence)), "blob delete fence is not quiescent");
}

TEST_P(BlobPublicationTest, FenceClosesTheBlobToNewWork) {
  const BlobRef blob = ref_of("fenced");
  const BlobPublicationPermitId before = reserve(blob);
  const BlobDeleteFence fence = fenced(blob);
  const std::string closed = "blob publication is closed by a delete fence";
  EXPECT_EQ(outcome(coordinator_->reserve(blob, id(5), id(5))), closed);
  EXPECT_EQ(outcome(coordinator_->validate_for(before)), closed);
  EXPECT_EQ(status_text(coordinator_->publish(before, payload_of("fenced"), {})), closed);
  // A payload that does not match fails on that first.
  EXPECT_EQ(status_text(coordinator_->publish(before, payload_of("FENCED"), {})),
            "blob publication payload does not match its declared reference");
  EXPECT_EQ(outcome(coordinator_->validate_reference(blob)), closed);
  EXPECT_EQ(puts(), 0u);
  // The failed permit no longer holds the blob, and the refused reference
  // left no count.
  EXPECT_EQ(coordinator_->check_quiescent(fence), true);

  // Acquisition by the same and by another run.
  EXPECT_EQ(coordinator_->begin_delete(fence).kind, Acquisition::AlreadyHeld);
  const BlobDeleteFence other{run(2), blob};
  auto refused = coordinator_->begin_delete(other);
  EXPECT_EQ(refused.kind, Acquisition::HeldByOtherRun);
  EXPECT_FALSE(refused.fence.has_value());

  const std::string stale = "blob delete fence is stale or belongs to another run";
  const BlobDeleteFence unfenced{run(1), ref_of("never fenced")};
  for (const BlobDeleteFence& wrong : {other, unfenced}) {
    EXPECT_EQ(outcome(coordinator_->check_quiescent(wrong)), stale);
    EXPECT_EQ(outcome(coordinator_->inspect_fenced_blob(wrong)), stale);
    EXPECT_EQ(outcome(coordinator_->delete_blob(wrong)), stale);
  }
  BlobDeleteFence other_size = fence;
  other_size.blob.size_bytes += 1;
  EXPECT_EQ(outcome(coordinator_->finish_delete(fence, other_size)), stale);
  EXPECT_EQ(outcome(coordinator_->finish_delete(other, other)), "ok");  // not its fence: left alone
  EXPECT_EQ(outcome(coordinator_->reserve(blob, id(5), id(5))), closed);

  ASSERT_EQ(outcome(coordinator_->finish_delete(fence, fence)), "ok");
  EXPECT_EQ(outcome(coordinator_->reserve(blob, id(5), id(5))), "ok");
  EXPECT_EQ(coordinator_->begin_delete(other).kind, Acquisition::Acquired);
}

TEST_P(BlobPublicationTest, DeleteWaitsForPermitsAndReferences) {
  const BlobRef blob = ref_of("collected");
  const BlobPublicationPermitId reserved = reserve(blob, 1);
  const BlobPublicationPermitId published = reserve(blob, 2);
  ASSERT_EQ(status_text(coordinator_->publish(published, payload_of("collected"), {})), "Succeeded");
  auto guard = coordinator_->validate_reference(blob);
  ASSERT_TRUE(guard) << guard.error().to_string();
  const BlobDeleteFence fence = fenced(blob);

  // A Reserved permit within its time to live holds the blob.
  EXPECT_EQ(coordinator_->check_quiescent(fence), false);
  clock_->advance(30s);
  // Past it, only the reference guard does.
  EXPECT_EQ(coordinator_->check_quiescent(fence), false);
  EXPECT_EQ(status_text(coordinator_->publication_status(reserved)), "ExpiredUnused");
  EXPECT_EQ(outcome(coordinator_->delete_blob(fence)), "blob delete fence is not quiescent");
  EXPECT_EQ(coordinator_->inspect_fenced_blob(fence), FencedBlobInspection::Matches);
  guard->reset();
  guard->reset();  // once only
  EXPECT_EQ(coordinator_->check_quiescent(fence), true);
  ASSERT_EQ(outcome(coordinator_->delete_blob(fence)), "ok");
  EXPECT_EQ(coordinator_->inspect_fenced_blob(fence), FencedBlobInspection::Absent);
  EXPECT_EQ(outcome(coordinator_->delete_blob(fence)), "ok");  // already absent
  // Settled permits go to the collector.
  EXPECT_EQ(outcome(coordinator_->release(reserved, {Authority::Collector, reserved})), "ok");
  EXPECT_EQ(outcome(coordinator_->release(published, {Authority::Collector, published})), "ok");
}

TEST_P(BlobPublicationTest, ReferencesAndInspectionCheckTheStoredBytes) {
  const BlobRef blob = ref_of("expected bytes");
  const std::string absent = "blob reference target is absent";
  const std::string mismatch = "blob reference target does not match its declared metadata";
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // nothing: no object
    std::string reference;
    FencedBlobInspection inspection;
  };
  const std::vector<Case> cases = {
      {"missing object", std::nullopt, absent, FencedBlobInspection::Absent},
      {"same length, other digest", "EXPECTED BYTES", mismatch, FencedBlobInspection::Mismatched},
      {"other length", "expected bytes!", mismatch, FencedBlobInspection::Mismatched},
      {"exact bytes", "expected bytes", "ok", FencedBlobInspection::Matches},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      ASSERT_TRUE(store_->put(path_of(blob), base::Bytes::from_string(*c.stored), objstore::PutOptions{}));
    }
    {
      auto guard = coordinator_->validate_reference(blob);
      EXPECT_EQ(outcome(guard), c.reference);
      // Held by a live guard, quiescent once it is gone or never was.
      const BlobDeleteFence fence = fenced(blob);
      EXPECT_EQ(coordinator_->check_quiescent(fence), !guard.has_value());
      EXPECT_EQ(coordinator_->inspect_fenced_blob(fence), c.inspection);
      ASSERT_TRUE(coordinator_->finish_delete(fence, fence));
    }
    const BlobDeleteFence fence = fenced(blob);
    EXPECT_EQ(coordinator_->check_quiescent(fence), true);
    ASSERT_TRUE(coordinator_->finish_delete(fence, fence));
  }
}

TEST(BlobPath, TrimsThePrefixAndSpellsTheDigestInLowerCaseHex) {
  const std::vector<std::string> digests = hashlib_digests({"x"});
  ASSERT_EQ(digests.size(), 1u);
  const auto hash = base::sha256(base::as_bytes(std::string_view("x")));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"db", "db/fts/blobs/"},   {"/a/b/", "a/b/fts/blobs/"}, {"///", "fts/blobs/"},
      {"", "fts/blobs/"},        {"//db", "db/fts/blobs/"},
  };
  for (const auto& [prefix, start] : cases) {
    SCOPED_TRACE(prefix);
    auto path = blob_object_store_path(prefix, hash);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->str(), start + digests[0]);
  }
  EXPECT_EQ(BlobPublicationError(BlobPublicationError::Kind::DurationNotPositive).to_string(),
            "blob coordinator duration must be positive");
  EXPECT_EQ(BlobPublicationError::unavailable("wait cancelled").to_string(),
            "blob publication coordinator is unavailable: wait cancelled");
}

// ---- Waits and races, on the in-memory store ----

// A store whose puts wait at a gate until the test opens it.
class GatedStore final : public objstore::ObjectStore {
 public:
  explicit GatedStore(std::shared_ptr<objstore::ObjectStore> inner) : inner_(std::move(inner)) {}
  std::string display_name() const override { return "Gated"; }
  using ObjectStore::get;
  using ObjectStore::put;
  std::expected<objstore::PutResult, objstore::Error> put(const objstore::Path& location, base::Bytes payload,
                                                           const objstore::PutOptions& options) override {
    entered.count_down();
    gate.acquire();
    return inner_->put(location, std::move(payload), options);
  }
  std::expected<std::unique_ptr<objstore::MultipartUpload>, objstore::Error> put_multipart(
      const objstore::Path& location, const objstore::MultipartOptions& options) override {
    return inner_->put_multipart(location, options);
  }
  std::expected<objstore::GetResult, objstore::Error> get(const objstore::Path& location,
                                                           const objstore::GetOptions& options) override {
    return inner_->get(location, options);
  }
  std::unique_ptr<objstore::ListStream> list(const objstore::Path& prefix,
                                             const std::optional<objstore::Path>& offset) override {
    return inner_->list(prefix, offset);
  }
  std::expected<objstore::ListResult, objstore::Error> list_with_delimiter(const objstore::Path& prefix) override {
    return inner_->list_with_delimiter(prefix);
  }
  std::expected<void, objstore::Error> delete_object(const objstore::Path& location) override {
    return inner_->delete_object(location);
  }

  std::latch entered{1};
  std::counting_semaphore<> gate{0};

 private:
  std::shared_ptr<objstore::ObjectStore> inner_;
};

std::shared_ptr<ProcessLocalBlobPublicationCoordinator> coordinator_over(
    std::shared_ptr<objstore::ObjectStore> store, std::shared_ptr<runtime::ThreadPool> pool) {
  return ProcessLocalBlobPublicationCoordinator::create(
      std::move(store), "db", BlobCoordinatorConfig{30000, 300000, 5000},
      ProcessLocalBlobPublicationCoordinator::Runtime{std::make_shared<base::ManualClock>(), std::move(pool)});
}

// A publisher that waits for another's upload stops waiting on its stop
// token; the upload goes on to its outcome.
TEST(BlobPublicationWaits, StoppedWaiterIsUnavailableWhileTheUploadFinishes) {
  auto store = std::make_shared<GatedStore>(objstore::InMemoryStore::create());
  auto coordinator = coordinator_over(store, std::make_shared<runtime::ThreadPool>("blob-test", 1));
  const BlobRef blob = ref_of("slow");
  auto permit = *coordinator->reserve(blob, id(1), id(1));

  std::optional<std::expected<BlobPublicationStatus, BlobPublicationError>> starter, waiter;
  std::jthread first([&] { starter = coordinator->publish(permit, payload_of("slow"), {}); });
  store->entered.wait();  // the upload is in its put, on the pool or on the starter's thread
  std::stop_source waiter_stop;
  std::jthread second([&] { waiter = coordinator->publish(permit, payload_of("slow"), waiter_stop.get_token()); });
  waiter_stop.request_stop();
  second.join();
  EXPECT_EQ(status_text(*waiter), "blob publication coordinator is unavailable: wait cancelled");
  EXPECT_EQ(status_text(coordinator->publication_status(permit)), "InFlight");

  store->gate.release();
  first.join();
  EXPECT_EQ(*starter, BlobPublicationStatus::succeeded(blob));
}

// A stopped starter returns at once and leaves its queued upload to the
// pool, which still publishes the permit.
TEST(BlobPublicationWaits, StoppedStarterLeavesTheUploadToThePool) {
  auto pool = std::make_shared<runtime::ThreadPool>("blob-test", 1);
  std::binary_semaphore hold{0};
  auto busy = pool->submit([&hold] { hold.acquire(); });
  auto store = objstore::FaultInjectingStore::create(objstore::InMemoryStore::create());
  auto coordinator = coordinator_over(store, pool);
  const BlobRef blob = ref_of("queued");
  auto permit = *coordinator->reserve(blob, id(1), id(1));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(status_text(coordinator->publish(permit, payload_of("queued"), stopped.get_token())),
            "blob publication coordinator is unavailable: wait cancelled");
  EXPECT_EQ(status_text(coordinator->publication_status(permit)), "InFlight");
  EXPECT_TRUE(store->calls().empty());
  hold.release();  // the pool reaches the upload
  EXPECT_EQ(coordinator->publish(permit, payload_of("queued"), {}), BlobPublicationStatus::succeeded(blob));
  busy.wait();
}

TEST(BlobPublicationWaits, SaturatedPoolRunsTheUploadInline) {
  auto pool = std::make_shared<runtime::ThreadPool>("blob-test", 1);
  std::binary_semaphore hold{0};
  auto busy = pool->submit([&hold] { hold.acquire(); });
  auto coordinator = coordinator_over(objstore::InMemoryStore::create(), pool);
  const BlobRef blob = ref_of("inline");
  auto permit = *coordinator->reserve(blob, id(1), id(1));
  EXPECT_EQ(coordinator->publish(permit, payload_of("inline"), {}), BlobPublicationStatus::succeeded(blob));
  hold.release();
  busy.wait();
}

// An upload that never ran may still count as written by a caller that
// gave up: the permit's outcome is ambiguous, not lost.
TEST(BlobPublicationWaits, UploadCancelledWithItsPoolIsAmbiguous) {
  auto pool = std::make_shared<runtime::ThreadPool>("blob-test", 1);
  pool->shutdown();
  auto store = objstore::FaultInjectingStore::create(objstore::InMemoryStore::create());
  auto coordinator = coordinator_over(store, pool);
  const BlobRef blob = ref_of("never uploaded");
  auto permit = *coordinator->reserve(blob, id(1), id(1));
  EXPECT_EQ(status_text(coordinator->publish(permit, payload_of("never uploaded"), {})),
            "blob publication outcome is ambiguous: upload job ended early: job cancelled: its pool shut down "
            "before the job ran");
  EXPECT_EQ(status_text(coordinator->publication_status(permit)), "InFlight");
  EXPECT_TRUE(store->calls().empty());
}

TEST(BlobPublicationRaces, SixteenPublishersShareOneUpload) {
  auto store = objstore::FaultInjectingStore::create(objstore::InMemoryStore::create());
  auto coordinator = coordinator_over(store, std::make_shared<runtime::ThreadPool>("blob-test", 4));
  const BlobRef blob = ref_of("shared upload");
  auto permit = *coordinator->reserve(blob, id(1), id(1));
  std::latch start(16);
  std::vector<std::optional<std::expected<BlobPublicationStatus, BlobPublicationError>>> answers(16);
  {
    std::vector<std::jthread> publishers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      publishers.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = coordinator->publish(permit, payload_of("shared upload"), {});
      });
    }
  }
  for (const auto& answer : answers) EXPECT_EQ(*answer, BlobPublicationStatus::succeeded(blob));
  std::size_t puts = 0;
  for (const auto& call : store->calls()) puts += call.operation == Operation::Put;
  EXPECT_EQ(puts, 1u);
}

TEST(BlobPublicationRaces, OneOfSixteenRunsAcquiresTheFence) {
  auto coordinator = coordinator_over(objstore::InMemoryStore::create(), nullptr);
  const BlobRef blob = ref_of("contested");
  std::latch start(16);
  std::atomic<int> acquired = 0, other = 0;
  {
    std::vector<std::jthread> runs;
    for (std::uint64_t i = 0; i < 16; ++i) {
      runs.emplace_back([&, i] {
        start.arrive_and_wait();
        const auto kind = coordinator->begin_delete({run(i), blob}).kind;
        (kind == Acquisition::Acquired ? acquired : other) += 1;
        EXPECT_NE(kind, Acquisition::AlreadyHeld);
      });
    }
  }
  EXPECT_EQ(acquired.load(), 1);
  EXPECT_EQ(other.load(), 15);
}

// A reference racing the fence is either refused or counted; a counted one
// keeps the blob busy until it is dropped.
TEST(BlobPublicationRaces, ReferenceRacingTheFenceIsRefusedOrCounted) {
  auto store = objstore::InMemoryStore::create();
  auto coordinator = coordinator_over(store, nullptr);
  const BlobRef blob = ref_of("referenced");
  ASSERT_TRUE(store->put(*blob_object_store_path("db", blob.sha256), base::Bytes::from_string("referenced"),
                         objstore::PutOptions{}));
  int refused = 0, counted = 0;
  for (std::uint64_t round = 0; round < 200; ++round) {
    const BlobDeleteFence fence{run(round), blob};
    std::optional<std::expected<BlobReferenceGuard, BlobPublicationError>> guard;
    std::latch start(2);
    {
      std::jthread reader([&] {
        start.arrive_and_wait();
        guard = coordinator->validate_reference(blob);
      });
      std::jthread collector([&] {
        start.arrive_and_wait();
        EXPECT_EQ(coordinator->begin_delete(fence).kind, Acquisition::Acquired);
      });
    }
    if (guard->has_value()) {
      ++counted;
      EXPECT_EQ(coordinator->check_quiescent(fence), false);
      guard->value().reset();
    } else {
      ++refused;
      EXPECT_EQ(guard->error().kind(), BlobPublicationError::Kind::ClosedByDeleteFence);
    }
    EXPECT_EQ(coordinator->check_quiescent(fence), true);
    ASSERT_TRUE(coordinator->finish_delete(fence, fence));
  }
  EXPECT_EQ(refused + counted, 200);
}

}  // namespace
}  // namespace quarn::db::index_v2::blob_publication
