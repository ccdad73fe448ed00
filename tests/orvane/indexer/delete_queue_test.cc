#include <pthread.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/indexer/delete_queue.h"
#include "orvane/indexer/stamper.h"

namespace orvane {
namespace {

// The queue only orders operations; these carry no matcher.
DeleteOperation op(std::uint64_t opstamp) { return DeleteOperation{opstamp, nullptr}; }

// Reads every operation available at the cursor.
std::vector<std::uint64_t> drain(DeleteCursor& cursor) {
  std::vector<std::uint64_t> seen;
  while (const DeleteOperation* operation = cursor.current_operation()) {
    seen.push_back(operation->opstamp);
    cursor.step();
  }
  return seen;
}

TEST(Stamper, HandsOutIncreasingOpstampsFromTheFirstSharedByCopies) {
  Stamper stamper(42);
  Stamper copy = stamper;
  EXPECT_EQ(stamper.next_opstamp(), 42u);
  EXPECT_EQ(copy.next_opstamp(), 43u);
  EXPECT_EQ(stamper.next_opstamp(), 44u);
}

TEST(DeleteQueue, WhatACursorSeesDependsOnWhenItWasMade) {
  struct Case {
    std::string name;
    // Pushes 1 and 2, then makes the cursor under test: before or after
    // another cursor flushed them into a block.
    bool flushed_before;
    std::vector<std::uint64_t> seen;
  };
  const std::vector<Case> cases = {
      {"made while two deletes are pending", false, {1, 2, 3}},
      {"made after another cursor flushed them", true, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteQueue queue;
    DeleteCursor early = queue.cursor();
    queue.push(op(1));
    queue.push(op(2));
    if (c.flushed_before) {
      EXPECT_EQ(drain(early), (std::vector<std::uint64_t>{1, 2}));
    }
    DeleteCursor cursor = queue.cursor();
    queue.push(op(3));
    EXPECT_EQ(drain(cursor), c.seen);
    EXPECT_FALSE(cursor.load_block_if_required());
    EXPECT_EQ(cursor.current_operation(), nullptr);
  }
}

TEST(DeleteQueue, CursorsAreIndependentAndClonesKeepTheirPlace) {
  DeleteQueue queue;
  DeleteCursor a = queue.cursor();
  queue.push(op(1));
  queue.push(op(2));
  ASSERT_NE(a.current_operation(), nullptr);
  a.step();
  DeleteCursor clone = a;
  EXPECT_EQ(drain(a), std::vector<std::uint64_t>{2});
  EXPECT_EQ(drain(clone), std::vector<std::uint64_t>{2});
  // A queue copy shares the operations.
  DeleteQueue shared = queue;
  DeleteCursor b = shared.cursor();
  shared.push(op(3));
  EXPECT_EQ(drain(a), std::vector<std::uint64_t>{3});
  EXPECT_EQ(drain(b), std::vector<std::uint64_t>{3});
  // Stepping at the end of the queue stays there.
  a.step();
  queue.push(op(4));
  EXPECT_EQ(drain(a), std::vector<std::uint64_t>{4});
}

TEST(DeleteCursor, SkipTo) {
  struct Case {
    std::string name;
    std::vector<std::uint64_t> pushed;
    std::uint64_t target;
    std::optional<std::uint64_t> stops_on;
  };
  const std::vector<Case> cases = {
      {"empty queue: unchanged", {}, 10, std::nullopt},
      {"stops on an equal opstamp", {3, 5, 7}, 5, 5},
      {"stops on the first greater one", {3, 5, 7}, 6, 7},
      {"nothing below: stays", {3, 5, 7}, 3, 3},
      {"everything below: the end", {3, 5, 7}, 8, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteQueue queue;
    DeleteCursor cursor = queue.cursor();
    for (std::uint64_t opstamp : c.pushed) queue.push(op(opstamp));
    cursor.skip_to(c.target);
    const DeleteOperation* current = cursor.current_operation();
    EXPECT_EQ(current ? std::optional(current->opstamp) : std::nullopt, c.stops_on);
    // Later pushes are still ahead of a cursor that ran to the end.
    queue.push(op(100));
    std::vector<std::uint64_t> rest = drain(cursor);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), 100u);
  }
}

TEST(DeleteQueue, ConcurrentPushersAndCursorsReadEveryOperationOnceInPushOrder) {
  constexpr std::uint64_t kPushers = 3;
  constexpr std::uint64_t kPerPusher = 2000;
  constexpr std::uint64_t kReaders = 4;
  DeleteQueue queue;
  // Made before any push, so each reader must see every operation.
  std::vector<DeleteCursor> cursors;
  for (std::uint64_t r = 0; r < kReaders; ++r) cursors.push_back(queue.cursor());

  // The order pushes really happened in: a ticket taken under the same
  // mutex as the push.
  std::mutex order_lock;
  std::vector<std::uint64_t> push_order;
  std::vector<std::vector<std::uint64_t>> seen(kReaders);
  {
    std::vector<std::jthread> threads;
    for (std::uint64_t p = 0; p < kPushers; ++p) {
      threads.emplace_back([&, p] {
        for (std::uint64_t i = 0; i < kPerPusher; ++i) {
          const std::uint64_t opstamp = p * 1'000'000 + i;
          std::lock_guard lock(order_lock);
          push_order.push_back(opstamp);
          queue.push(op(opstamp));
        }
      });
    }
    for (std::uint64_t r = 0; r < kReaders; ++r) {
      threads.emplace_back([&, r] {
        // Each reader also makes fresh cursors as it goes, which must not
        // disturb the blocks others read.
        while (seen[r].size() < kPushers * kPerPusher) {
          if (const DeleteOperation* operation = cursors[r].current_operation()) {
            seen[r].push_back(operation->opstamp);
            cursors[r].step();
          } else {
            DeleteCursor fresh = queue.cursor();
            std::this_thread::yield();
          }
        }
      });
    }
  }
  for (std::uint64_t r = 0; r < kReaders; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(seen[r], push_order);
    EXPECT_EQ(drain(cursors[r]), std::vector<std::uint64_t>{});
  }
}

void* drop_cursor(void* cursor) {
  delete static_cast<DeleteCursor*>(cursor);
  return nullptr;
}

TEST(DeleteQueue, DroppingACursorFarBehindALongChainUsesLittleStack) {
  constexpr int kBlocks = 20'000;
  DeleteQueue queue;
  auto lagging = std::make_unique<DeleteCursor>(queue.cursor());
  DeleteCursor leader = queue.cursor();
  for (int i = 0; i < kBlocks; ++i) {
    queue.push(op(static_cast<std::uint64_t>(i)));
    ASSERT_NE(leader.current_operation(), nullptr);  // one block per push
    leader.step();
  }
  // Freed block by block with a frame each, 20,000 blocks overflow this.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, drop_cursor, lagging.release()), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  // The leader's block and the queue stay usable.
  queue.push(op(kBlocks));
  EXPECT_EQ(drain(leader), std::vector<std::uint64_t>{kBlocks});
}

}  // namespace
}  // namespace orvane
