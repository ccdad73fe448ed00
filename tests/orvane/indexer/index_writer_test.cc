#include "orvane/indexer/index_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/failpoint.h"
#include "base/logging.h"
#include "indexer/writer_fixture.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using indexer_testing::ok;
using indexer_testing::WriterFixture;
using quarn::testing_support::error_of;

constexpr std::string_view kKilledWriterText =
    "An index writer was killed. A worker thread encountered an error (io::Error most likely) or panicked.";

TEST(IndexWriterCreate, ChecksTheBudgetPerThread) {
  struct Case {
    std::size_t threads;
    std::size_t budget;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {1, 15'000'000, std::nullopt},
      {1, 14'999'999, "The memory arena in bytes per thread needs to be at least 15000000."},
      {2, 29'999'999, "The memory arena in bytes per thread needs to be at least 15000000."},
      {2, 30'000'000, std::nullopt},
      {1, 4'293'967'294, std::nullopt},
      {1, 4'293'967'295, "The memory arena in bytes per thread cannot exceed 4293967295"},
  };
  WriterFixture fixture;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.budget << " bytes");
    auto writer = fixture.index().writer_with_num_threads(c.threads, c.budget);
    if (c.error) {
      EXPECT_EQ(error_of(writer).kind(), OrvaneError::Kind::InvalidArgument);
      EXPECT_EQ(error_of(writer).text(), *c.error);
    } else {
      ASSERT_TRUE(writer) << writer.error().to_string();
      EXPECT_EQ(writer->memory_budget_per_thread(), c.budget / c.threads);
      EXPECT_EQ(writer->worker_thread_names().size(), c.threads);
    }
    // Every writer above released the lock, refused or dropped.
  }
}

TEST(IndexWriterCreate, TheLockIsBusyWhileAWriterLivesThenFree) {
  WriterFixture fixture;
  {
    IndexWriter first = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
    auto second = fixture.index().writer_with_num_threads(1, 15'000'000);
    EXPECT_EQ(error_of(second).kind(), OrvaneError::Kind::LockFailure);
    EXPECT_NE(error_of(second).to_string().find("Failed to acquire index lock."), std::string::npos);
  }
  EXPECT_TRUE(fixture.index().writer_with_num_threads(1, 15'000'000));
}

TEST(IndexWriter, ACommitWithoutDocumentsWritesNoSegmentButCommits) {
  WriterFixture fixture;
  IndexWriter writer = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
  const std::uint64_t first = ok(writer.commit());
  const std::uint64_t second = ok(writer.commit());
  EXPECT_GT(second, first);
  const Index reopened = fixture.reopen();
  EXPECT_EQ(ok(reopened.load_metas()).opstamp, second);
  EXPECT_TRUE(ok(reopened.searchable_segment_metas()).empty());
}

TEST(IndexWriter, WorkerIdsGrowOverCommits) {
  WriterFixture fixture;
  IndexWriter writer = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
  std::vector<std::vector<std::string>> names = {writer.worker_thread_names()};
  for (int i = 0; i < 3; ++i) {
    ok(writer.add_document(fixture.doc(i, "some words")));
    ok(writer.commit());
    names.push_back(writer.worker_thread_names());
  }
  EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"thrd-orvane-index0"},
                                                          {"thrd-orvane-index1"},
                                                          {"thrd-orvane-index2"},
                                                          {"thrd-orvane-index3"}}));
  const std::vector<std::string> updater = writer.segment_updater().thread_names();
  EXPECT_EQ(updater, (std::vector<std::string>{"segment_updater", "merge_thread_0", "merge_thread_1",
                                               "merge_thread_2", "merge_thread_3"}));
}

TEST(IndexWriter, OpstampsStartAtTheLastCommit) {
  WriterFixture fixture;
  // meta.json of a commit at opstamp 7.
  IndexMeta meta = ok(fixture.index().load_metas());
  meta.opstamp = 7;
  ok(save_metas(meta, fixture.index().directory()));
  IndexWriter writer = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
  writer.set_merge_policy(std::make_shared<NoMergePolicy>());
  EXPECT_EQ(ok(writer.add_document(fixture.doc(1, "a"))), 7u);
  EXPECT_EQ(ok(writer.add_document(fixture.doc(2, "b"))), 8u);
  // The hand-over of the segment draws 9 when the updater considers merges.
  EXPECT_EQ(ok(writer.commit()), 10u);
  EXPECT_EQ(ok(fixture.reopen().load_metas()).opstamp, 10u);
}

TEST(IndexWriter, AWorkerErrorKillsTheWriterAndFailsTheCommit) {
  WriterFixture fixture;
  IndexWriter writer = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
  ok(writer.add_document(fixture.doc(1, "kept before")));
  ok(writer.commit());
  const std::string committed_meta = fixture.meta_json();

  // A field the schema does not have fails the worker's segment writer.
  CompactDoc bad;
  bad.add_u64(Field::from_field_id(7), 1);
  ok(writer.add_document(std::move(bad)));
  const auto failed = writer.commit();
  EXPECT_EQ(error_of(failed).kind(), OrvaneError::Kind::InvalidArgument);
  EXPECT_EQ(error_of(failed).text(), "document field 7 is not in the schema");
  EXPECT_EQ(fixture.meta_json(), committed_meta);

  // No worker was restarted: documents are refused rather than queued.
  const auto refused = writer.add_document(fixture.doc(2, "refused"));
  EXPECT_EQ(error_of(refused).kind(), OrvaneError::Kind::ErrorInThread);
  EXPECT_EQ(error_of(refused).text(), kKilledWriterText);
  EXPECT_TRUE(writer.worker_thread_names().empty());
  EXPECT_EQ(WriterFixture::live_ids(fixture.reopen()), (std::multiset<std::uint64_t>{1}));
}

TEST(IndexWriter, AWorkerFaultIsReportedByTheNextCommit) {
  WriterFixture fixture;
  IndexWriter writer = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
  auto& failpoints = quarn::base::process_failpoints();
  failpoints.return_error(kIndexWorkerFailPoint, "index out of range", 1);
  ok(writer.add_document(fixture.doc(1, "lost")));
  const auto failed = writer.commit();
  EXPECT_EQ(error_of(failed).kind(), OrvaneError::Kind::ErrorInThread);
  EXPECT_EQ(error_of(failed).text(), "index out of range");
  EXPECT_EQ(error_of(writer.add_document(fixture.doc(2, "refused"))).text(), kKilledWriterText);
}

TEST(IndexWriter, SendersBlockedOnAFullChannelWakeWhenTheLastWorkerEnds) {
  WriterFixture fixture;
  IndexWriter writer = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
  auto& failpoints = quarn::base::process_failpoints();
  failpoints.pause(kIndexWorkerFailPoint);
  // The worker holds two batches at most and the channel 10,000: the adder
  // blocks, or finds the writer killed, for the last ones.
  constexpr std::uint64_t kDocs = kPipelineMaxSizeInDocs + 10;
  std::vector<bool> accepted;
  std::thread adder([&]() {
    for (std::uint64_t id = 0; id < kDocs; ++id) {
      const auto added = writer.add_document(fixture.doc(id, "x"));
      if (!added) {
        EXPECT_EQ(added.error().text(), kKilledWriterText);
      }
      accepted.push_back(added.has_value());
    }
  });
  failpoints.wait_for_paused(kIndexWorkerFailPoint, 1);
  failpoints.return_error(kIndexWorkerFailPoint, "worker stopped");
  adder.join();
  failpoints.disable(kIndexWorkerFailPoint);
  ASSERT_EQ(accepted.size(), kDocs);
  EXPECT_FALSE(accepted.back());
  EXPECT_EQ(error_of(writer.commit()).text(), "worker stopped");
}

TEST(IndexWriter, ABudgetOf15MbFlushesAt14Mb) {
  WriterFixture fixture;
  IndexWriter writer = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
  writer.set_merge_policy(std::make_shared<NoMergePolicy>());
  quarn::base::LogCapture logs;
  // Distinct terms fill the term table quickly.
  std::multiset<std::uint64_t> expected;
  constexpr std::uint64_t kDocs = 6000;
  for (std::uint64_t i = 0; i < kDocs; ++i) {
    std::string body;
    for (int w = 0; w < 60; ++w) body += "w" + std::to_string(i * 60 + w) + " ";
    ok(writer.add_document(fixture.doc(i, body)));
    expected.insert(i);
  }
  ok(writer.commit());
  const std::vector<SegmentMeta> segments = ok(fixture.reopen().searchable_segment_metas());
  ASSERT_GE(segments.size(), 2u);
  std::vector<std::string> flushes;
  for (const auto& entry : logs.entries()) {
    if (entry.message.starts_with("Buffer limit reached")) flushes.push_back(entry.message);
  }
  ASSERT_EQ(flushes.size(), segments.size() - 1);
  // Every flush but the commit's own names the document count of a segment.
  std::multiset<std::string> expected_texts;
  std::multiset<std::string> segment_texts;
  for (const std::string& text : flushes) expected_texts.insert(text);
  for (const SegmentMeta& meta : segments) {
    segment_texts.insert(fmt::format("Buffer limit reached, flushing segment with maxdoc={}.", meta.max_doc()));
  }
  for (const std::string& text : expected_texts) EXPECT_TRUE(segment_texts.contains(text)) << text;
  EXPECT_EQ(WriterFixture::live_ids(fixture.reopen()), expected);
}

TEST(IndexWriter, DroppingWithUncommittedDocumentsKeepsTheCommittedState) {
  WriterFixture fixture;
  {
    IndexWriter writer = ok(fixture.index().writer_with_num_threads(2, 30'000'000));
    for (std::uint64_t i = 0; i < 10; ++i) ok(writer.add_document(fixture.doc(i, "first")));
    ok(writer.commit());
  }
  const std::string committed_meta = fixture.meta_json();
  {
    IndexWriter writer = ok(fixture.index().writer_with_num_threads(2, 30'000'000));
    for (std::uint64_t i = 10; i < 500; ++i) ok(writer.add_document(fixture.doc(i, "lost")));
    ok(writer.delete_matching(TermQuery(Term::from_field_text(fixture.body(), "first"), IndexRecordOption::Basic)));
  }
  EXPECT_EQ(fixture.meta_json(), committed_meta);
  std::multiset<std::uint64_t> expected;
  for (std::uint64_t i = 0; i < 10; ++i) expected.insert(i);
  EXPECT_EQ(WriterFixture::live_ids(fixture.reopen()), expected);
  // A new writer takes the lock, and its commit removes the dropped files.
  IndexWriter writer = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
  ok(writer.commit());
  std::set<std::string> living = {"meta.json", ".managed.json", ".orvane-writer.lock", ".orvane-meta.lock"};
  for (const SegmentMeta& meta : ok(fixture.reopen().searchable_segment_metas())) {
    for (const std::string& file : meta.list_files()) living.insert(file);
  }
  for (const std::string& file : fixture.folder_files()) EXPECT_TRUE(living.contains(file)) << file;
}

TEST(IndexWriter, DeletesReachOnlyOlderDocuments) {
  WriterFixture fixture;
  IndexWriter writer = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
  ok(writer.add_document(fixture.doc(1, "red apple")));
  ok(writer.commit());
  ok(writer.add_document(fixture.doc(2, "red pear")));
  ok(writer.delete_matching(TermQuery(Term::from_field_text(fixture.body(), "red"), IndexRecordOption::Basic)));
  ok(writer.add_document(fixture.doc(3, "red cherry")));
  ok(writer.commit());
  EXPECT_EQ(WriterFixture::live_ids(fixture.reopen()), (std::multiset<std::uint64_t>{3}));
}

}  // namespace
}  // namespace orvane
