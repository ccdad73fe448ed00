#include "orvane/indexer/segment_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/failpoint.h"
#include "base/logging.h"
#include "base/thread.h"
#include "indexer/writer_fixture.h"
#include "orvane/indexer/segment_writer.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using indexer_testing::ok;
using indexer_testing::WriterFixture;
using quarn::testing_support::error_of;

// Records every list of segments it is asked about; proposes nothing.
class RecordingPolicy final : public MergePolicy {
 public:
  std::string fmt() const override { return "RecordingPolicy"; }
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> sizes;
    for (const SegmentMeta& meta : segments) sizes.push_back(meta.max_doc());
    asked_.push_back(sizes);
    return {};
  }
  std::vector<std::vector<std::uint32_t>> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<std::uint32_t>> asked_;
};

class SegmentUpdaterTest : public ::testing::Test {
 protected:
  SegmentUpdaterTest()
      : stamper_(ok(fixture_.index().load_metas()).opstamp),
        updater_(ok(SegmentUpdater::create(fixture_.index(), stamper_, queue_.cursor(), 2))) {
    updater_.set_merge_policy(std::make_shared<NoMergePolicy>());
  }

  // Writes a segment of documents `first` .. `first + count - 1` and hands
  // it to the updater.
  // it to the updater; each body also holds "d{id}". With `all_deleted`
  // its meta counts every document as deleted.
  SegmentMeta add_segment(std::uint64_t first, std::uint32_t count, std::string_view body = "word",
                          bool all_deleted = false) {
    SegmentWriter writer = ok(SegmentWriter::for_segment(15'000'000, fixture_.index().new_segment()));
    for (std::uint64_t id = first; id < first + count; ++id) {
      const std::string text = std::string(body) + " d" + std::to_string(id);
      ok(writer.add_document(AddOperation{stamper_.next_opstamp(), fixture_.doc(id, text)}));
    }
    const Segment segment = writer.segment().with_max_doc(writer.max_doc());
    ok(std::move(writer).finalize());
    SegmentMeta meta = segment.meta();
    if (all_deleted) meta = meta.with_delete_meta(count, stamper_.next_opstamp());
    ok(updater_.schedule_add_segment(SegmentEntry(meta, queue_.cursor(), std::nullopt)).wait());
    return meta;
  }

  std::uint64_t commit(std::optional<std::string> payload = std::nullopt) {
    return ok(updater_.schedule_commit(stamper_.next_opstamp(), std::move(payload)).wait());
  }

  void delete_term(std::string_view text) {
    queue_.push(indexer_testing::delete_term(stamper_.next_opstamp(), fixture_.schema(), fixture_.body(), text));
  }

  WriterFixture fixture_;
  DeleteQueue queue_;
  Stamper stamper_;
  SegmentUpdater updater_;
};

TEST_F(SegmentUpdaterTest, EveryTaskDrawsOneOpstampEvenWithoutMerges) {
  const std::uint64_t before = stamper_.next_opstamp();  // 0
  add_segment(0, 1);                                      // takes 1, the hand-over draws 2
  const std::uint64_t commit_opstamp = commit();          // 3, the commit draws 4
  EXPECT_EQ(commit_opstamp, before + 3);
  EXPECT_EQ(stamper_.next_opstamp(), before + 5);
}

TEST_F(SegmentUpdaterTest, MetaJsonListsSegmentsLargestFirstWithoutEmptyOnes) {
  add_segment(0, 2, "keep");
  add_segment(10, 5, "keep");
  add_segment(20, 3, "gone");
  delete_term("gone");
  commit("first");
  const IndexMeta meta = ok(fixture_.reopen().load_metas());
  std::vector<std::uint32_t> sizes;
  for (const SegmentMeta& segment : meta.segments) sizes.push_back(segment.max_doc());
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{5, 2}));
  EXPECT_EQ(meta.payload, "first");
  EXPECT_EQ(updater_.load_meta()->opstamp, meta.opstamp);
}

TEST_F(SegmentUpdaterTest, MergesOfCommittedSegmentsRewriteMetaJsonButUncommittedOnesDoNot) {
  const SegmentMeta a = add_segment(0, 2);
  const SegmentMeta b = add_segment(2, 3);
  const std::uint64_t committed = commit("payload");
  const std::string before = fixture_.meta_json();

  const SegmentMeta c = add_segment(5, 1);
  const SegmentMeta d = add_segment(6, 1);
  const std::vector<SegmentId> uncommitted_ids = {c.id(), d.id()};
  const auto uncommitted_merge = ok(updater_.start_merge(updater_.make_merge_operation(uncommitted_ids)).wait());
  ASSERT_TRUE(uncommitted_merge);
  EXPECT_EQ(uncommitted_merge->max_doc(), 2u);
  EXPECT_EQ(fixture_.meta_json(), before);

  const std::vector<SegmentId> committed_ids = {a.id(), b.id()};
  const auto merged = ok(updater_.start_merge(updater_.make_merge_operation(committed_ids)).wait());
  ASSERT_TRUE(merged);
  const IndexMeta meta = ok(fixture_.reopen().load_metas());
  EXPECT_EQ(meta.opstamp, committed);
  EXPECT_EQ(meta.payload, "payload");
  ASSERT_EQ(meta.segments.size(), 1u);
  EXPECT_EQ(meta.segments[0].id(), merged->id());
  EXPECT_EQ(WriterFixture::live_ids(fixture_.reopen()), (std::multiset<std::uint64_t>{0, 1, 2, 3, 4}));
}

TEST_F(SegmentUpdaterTest, AMergeOfSegmentsWithoutLivingDocumentsGivesNone) {
  const SegmentMeta a = add_segment(0, 2, "word", true);
  const SegmentMeta b = add_segment(2, 1, "word", true);
  const SegmentMeta kept = add_segment(3, 1);
  const std::vector<SegmentId> ids = {a.id(), b.id()};
  EXPECT_EQ(ok(updater_.start_merge(updater_.make_merge_operation(ids)).wait()), std::nullopt);
  // The sources left the register and nothing took their place.
  const std::vector<SegmentId> again = {a.id()};
  EXPECT_EQ(error_of(updater_.start_merge(updater_.make_merge_operation(again)).wait()).kind(),
            OrvaneError::Kind::InvalidArgument);
  commit();
  EXPECT_EQ(WriterFixture::live_ids(fixture_.reopen()), (std::multiset<std::uint64_t>{3}));
  (void)kept;
}

TEST_F(SegmentUpdaterTest, MergeRefusalsComeBackThroughTheFuture) {
  const SegmentMeta committed = add_segment(0, 1);
  commit();
  const SegmentMeta uncommitted = add_segment(1, 1);
  struct Case {
    std::vector<SegmentId> ids;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{committed.id(), uncommitted.id()},
       "Merge operation sent for segments that are not all uncommitted or committed."},
      {{}, "merge operation without segment ids"},
  };
  quarn::base::LogCapture logs;
  for (const Case& c : cases) {
    const auto result = updater_.start_merge(updater_.make_merge_operation(c.ids)).wait();
    EXPECT_EQ(error_of(result).kind(), OrvaneError::Kind::InvalidArgument);
    EXPECT_EQ(error_of(result).text(), c.text);
  }
  EXPECT_TRUE(logs.contains(quarn::base::LogLevel::warn, "orvane::indexer::segment_updater",
                            "Starting the merge failed for the following reason. This is not fatal."));
  // The refused ids are free for merging again.
  const SegmentMeta second = add_segment(2, 1);
  const std::vector<SegmentId> ids = {uncommitted.id(), second.id()};
  EXPECT_TRUE(ok(updater_.start_merge(updater_.make_merge_operation(ids)).wait()));
}

TEST_F(SegmentUpdaterTest, ALoneSegmentIsOfferedOnlyWithDeletes) {
  auto policy = std::make_shared<RecordingPolicy>();
  updater_.set_merge_policy(policy);
  EXPECT_EQ(updater_.get_merge_policy(), policy);
  add_segment(0, 3);
  commit();
  delete_term("d0");
  commit();
  // Each consideration asks about the uncommitted, then the committed
  // segments: the hand-over, the first commit (a lone segment without
  // deletes), the second commit (the same segment, now with a delete).
  const std::vector<std::vector<std::uint32_t>> expected = {{}, {}, {}, {}, {}, {3}};
  EXPECT_EQ(policy->asked(), expected);
}

TEST_F(SegmentUpdaterTest, AfterKillNothingIsScheduledOrWritten) {
  add_segment(0, 1);
  const std::string before = fixture_.meta_json();
  updater_.kill();
  EXPECT_FALSE(updater_.is_alive());
  const auto committed = updater_.schedule_commit(stamper_.next_opstamp(), std::nullopt).wait();
  EXPECT_EQ(error_of(committed).kind(), OrvaneError::Kind::SystemError);
  EXPECT_EQ(error_of(committed).text(), "Segment updater killed");
  EXPECT_EQ(fixture_.meta_json(), before);
}

TEST_F(SegmentUpdaterTest, ListFilesNamesEveryLivingMetaAndMetaJson) {
  const SegmentMeta a = add_segment(0, 1);
  const std::unordered_set<std::string> files = updater_.list_files();
  EXPECT_TRUE(files.contains("meta.json"));
  for (const std::string& file : a.list_files()) EXPECT_TRUE(files.contains(file)) << file;
  // Once committed, collection keeps the segment's files.
  commit();
  const GarbageCollectionResult collected = ok(garbage_collect_files(updater_));
  for (const std::string& file : collected.deleted_files) EXPECT_FALSE(files.contains(file)) << file;
}

TEST_F(SegmentUpdaterTest, AFaultInAMergeFailsItsFutureAndIsLoggedUnlessItIsThePanicText) {
  const SegmentMeta a = add_segment(0, 1);
  const SegmentMeta b = add_segment(1, 1);
  const std::vector<SegmentId> ids = {a.id(), b.id()};
  struct Case {
    std::string fault;
    bool logged;
  };
  auto& failpoints = quarn::base::process_failpoints();
  for (const Case& c : std::vector<Case>{{"index out of range", true}, {std::string(kMergePanicMessage), false}}) {
    SCOPED_TRACE(c.fault);
    quarn::base::LogCapture logs;
    failpoints.return_error(kMergeJobFailPoint, c.fault, 1);
    const auto merged = updater_.start_merge(updater_.make_merge_operation(ids)).wait();
    EXPECT_EQ(error_of(merged).kind(), OrvaneError::Kind::SystemError);
    EXPECT_EQ(error_of(merged).text(), "Merge operation failed.");
    EXPECT_EQ(logs.contains(quarn::base::LogLevel::err, "orvane::indexer::segment_updater", "uncaught merge panic"),
              c.logged);
  }
  failpoints.disable(kMergeJobFailPoint);
  // The failed merges released their segments.
  EXPECT_TRUE(ok(updater_.start_merge(updater_.make_merge_operation(ids)).wait()));
}

TEST_F(SegmentUpdaterTest, ADeleteCommittedDuringAMergeReachesTheMergedSegment) {
  const SegmentMeta a = add_segment(0, 3);
  const SegmentMeta b = add_segment(3, 3);
  commit();
  auto& failpoints = quarn::base::process_failpoints();
  failpoints.pause(kMergeJobFailPoint, 1);
  const std::vector<SegmentId> ids = {a.id(), b.id()};
  auto merging = updater_.start_merge(updater_.make_merge_operation(ids));
  failpoints.wait_for_paused(kMergeJobFailPoint, 1);
  delete_term("d1");
  delete_term("d4");
  const std::uint64_t committed = commit();
  failpoints.disable(kMergeJobFailPoint);
  const std::optional<SegmentMeta> merged = ok(std::move(merging).wait());
  ASSERT_TRUE(merged);
  const IndexMeta meta = ok(fixture_.reopen().load_metas());
  ASSERT_EQ(meta.segments.size(), 1u);
  EXPECT_EQ(meta.segments[0].id(), merged->id());
  EXPECT_EQ(meta.segments[0].num_deleted_docs(), 2u);
  EXPECT_EQ(meta.segments[0].delete_opstamp(), committed);
  EXPECT_EQ(WriterFixture::live_ids(fixture_.reopen()), (std::multiset<std::uint64_t>{0, 2, 3, 5}));
}

TEST(SegmentUpdaterCreate, ReportsAThreadThatCannotStart) {
  WriterFixture fixture;
  DeleteQueue queue;
  auto& failpoints = quarn::base::process_failpoints();
  failpoints.return_error(quarn::base::kThreadStartFailPoint, "refused", 1);
  const auto updater = SegmentUpdater::create(fixture.index(), Stamper(0), queue.cursor(), 4);
  failpoints.disable(quarn::base::kThreadStartFailPoint);
  EXPECT_EQ(error_of(updater).kind(), OrvaneError::Kind::SystemError);
  EXPECT_EQ(error_of(updater).text(), "Failed to spawn segment updater thread");
}

}  // namespace
}  // namespace orvane
