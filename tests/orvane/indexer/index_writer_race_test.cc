// Concurrent use of one writer: adders on several threads while commits,
// deletes and merges run. Meant for the thread sanitizer as much as for
// the checks below.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "indexer/writer_fixture.h"

namespace orvane {
namespace {

using indexer_testing::ok;
using indexer_testing::WriterFixture;

constexpr std::uint64_t kAdders = 4;
constexpr std::uint64_t kPerAdder = 150;

// Adds documents "new" with ids adder * kPerAdder + i from kAdders threads.
std::vector<std::thread> start_adders(IndexWriter& writer, const WriterFixture& fixture, std::uint64_t offset) {
  std::vector<std::thread> adders;
  for (std::uint64_t adder = 0; adder < kAdders; ++adder) {
    adders.emplace_back([&writer, &fixture, adder, offset]() {
      for (std::uint64_t i = 0; i < kPerAdder; ++i) {
        const std::uint64_t id = offset + adder * kPerAdder + i;
        EXPECT_TRUE(writer.add_document(fixture.doc(id, "new w" + std::to_string(id % 7))));
      }
    });
  }
  return adders;
}

std::multiset<std::uint64_t> all_ids(std::uint64_t offset) {
  std::multiset<std::uint64_t> ids;
  for (std::uint64_t id = offset; id < offset + kAdders * kPerAdder; ++id) ids.insert(id);
  return ids;
}

TEST(IndexWriterRaces, AddersAcrossCommitsLoseAndRepeatNothing) {
  WriterFixture fixture;
  {
    IndexWriter writer = ok(fixture.index().writer_with_num_threads(3, 45'000'000));
    writer.set_merge_policy(std::make_shared<NoMergePolicy>());
    std::vector<std::thread> adders = start_adders(writer, fixture, 0);
    for (int i = 0; i < 5; ++i) ok(writer.commit());
    for (std::thread& adder : adders) adder.join();
    ok(writer.commit());
  }
  EXPECT_EQ(WriterFixture::live_ids(fixture.reopen()), all_ids(0));
}

TEST(IndexWriterRaces, MergesDuringCommitsAndDeletes) {
  WriterFixture fixture;
  // Documents that every later delete targets, committed before the race.
  constexpr std::uint64_t kOld = 40;
  {
    IndexWriter writer = ok(fixture.index().writer_with_num_threads(1, 15'000'000));
    for (std::uint64_t id = 0; id < kOld; ++id) {
      ok(writer.add_document(fixture.doc(1'000'000 + id, "old old" + std::to_string(id % 4))));
      if (id % 10 == 9) ok(writer.commit());
    }
  }
  {
    IndexWriter writer = ok(fixture.index().writer_with_num_threads(2, 30'000'000));
    auto policy = std::make_shared<LogMergePolicy>();
    policy->min_num_segments = 2;
    writer.set_merge_policy(policy);
    std::vector<std::thread> adders = start_adders(writer, fixture, 0);
    std::thread deleter([&writer, &fixture]() {
      for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(writer.delete_matching(TermQuery(Term::from_field_text(fixture.body(), "old" + std::to_string(k)), IndexRecordOption::Basic)));
      }
    });
    std::thread merger([&writer, &fixture]() {
      for (int round = 0; round < 5; ++round) {
        std::vector<SegmentId> ids;
        for (const SegmentMeta& meta : ok(fixture.reopen().searchable_segment_metas())) ids.push_back(meta.id());
        if (ids.empty()) continue;
        // Segments already in a merge or merged away refuse; both are fine.
        (void)writer.merge(ids).wait();
      }
    });
    for (int i = 0; i < 4; ++i) ok(writer.commit());
    for (std::thread& adder : adders) adder.join();
    deleter.join();
    merger.join();
    ok(writer.commit());
  }
  EXPECT_EQ(WriterFixture::live_ids(fixture.reopen()), all_ids(0));
}

}  // namespace
}  // namespace orvane
