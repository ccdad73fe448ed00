#include "db/search/vector/simhash_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/error_of.h"

namespace quarn::db::search::vector {
namespace {

using testing_support::error_of;
using Error = SimHasherRegistryError;

SimHashIdentity id(std::uint64_t dimension) { return SimHashIdentity::for_dimension(dimension); }

// A registry whose builds are counted per dimension; `fail` dimensions
// fail with ReserveFailed.
struct CountingRegistry {
  std::shared_ptr<std::atomic<int>> builds = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<SimHasherRegistry> registry;

  CountingRegistry(std::uint64_t max_entries, std::uint64_t max_bytes,
                   std::vector<std::uint64_t> fail = {}) {
    auto counter = builds;
    registry = *SimHasherRegistry::try_new(
        max_entries, max_bytes,
        [counter, fail](std::uint64_t dimension,
                        std::uint64_t seed) -> std::expected<SimHasher, SimHasherBuildError> {
          ++*counter;
          if (std::find(fail.begin(), fail.end(), dimension) != fail.end()) {
            return std::unexpected(SimHasherBuildError::reserve_failed(256 * dimension));
          }
          return SimHasher::try_new_with_seed(dimension, seed);
        });
  }
};

TEST(SimHasherRegistry, ErrorTexts) {
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error::zero_dimension(), "SimHasher dimension must be non-zero"},
      {Error::unsupported_version(2), "unsupported SimHasher algorithm version 2"},
      {Error::zero_byte_limit(), "SimHasher registry byte limit must be non-zero"},
      {Error::zero_entry_limit(), "SimHasher registry entry limit must be non-zero"},
      {Error::candidate_too_large(33554688, 33554432),
       "SimHasher candidate requires 33554688 bytes, exceeding registry limit 33554432"},
      {Error::build(SimHasherBuildError::allocation_size_overflow(7)),
       "SimHasher allocation size overflows usize for dimension 7"},
      {Error::build(SimHasherBuildError::reserve_failed(1024)),
       "failed to reserve 1024 bytes for SimHasher projections"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(SimHasherRegistry, ZeroLimitsAreRefusedWhenMade) {
  EXPECT_EQ(error_of(SimHasherRegistry::try_new(0, 1024)), Error::zero_entry_limit());
  EXPECT_EQ(error_of(SimHasherRegistry::try_new(4, 0)), Error::zero_byte_limit());
  const auto registry = SimHasherRegistry::make_default();
  EXPECT_EQ(registry->max_entries(), 64u);
  EXPECT_EQ(registry->max_bytes(), 33'554'432u);
}

TEST(SimHasherRegistry, RefusalsBeforeTheLockLeaveItUnchanged) {
  CountingRegistry r(64, SimHasherRegistry::kDefaultMaxBytes);
  ASSERT_TRUE(r.registry->get(id(1)).has_value());
  const std::uint64_t limit = std::uint64_t{1} << 56;
  struct Case {
    SimHashIdentity identity;
    Error error;
  };
  const std::vector<Case> cases = {
      {{.dimension = 8, .seed = 42, .algorithm_version = 2}, Error::unsupported_version(2)},
      {{.dimension = 8, .seed = 42, .algorithm_version = 0}, Error::unsupported_version(0)},
      {id(limit), Error::build(SimHasherBuildError::allocation_size_overflow(limit))},
      {id(131'073), Error::candidate_too_large(33'554'688, 33'554'432)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(r.registry->get(c.identity)), c.error) << c.error.to_string();
  }
  EXPECT_EQ(r.builds->load(), 1);
  EXPECT_EQ(r.registry->entry_count(), 1u);
  EXPECT_TRUE(r.registry->holds(id(1)));
}

TEST(SimHasherRegistry, TheLargestDimensionFitsTheDefaultBytesExactly) {
  const auto registry = SimHasherRegistry::make_default();
  ASSERT_TRUE(registry->get(id(131'072)).has_value());
  EXPECT_EQ(registry->reserved_bytes(), 33'554'432u);
}

TEST(SimHasherRegistry, OneIdentityIsBuiltOnceAndShared) {
  CountingRegistry r(64, SimHasherRegistry::kDefaultMaxBytes);
  const auto a = *r.registry->get(id(16));
  const auto b = *r.registry->get(id(16));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(r.builds->load(), 1);
  EXPECT_EQ(r.registry->reserved_bytes(), 256u * 16);
  // Another seed is another identity.
  const auto c = *r.registry->get({.dimension = 16, .seed = 7, .algorithm_version = 1});
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(r.builds->load(), 2);
}

TEST(SimHasherRegistry, EvictsTheLeastRecentlyUsedAndRebuildsItIdentically) {
  CountingRegistry r(64, SimHasherRegistry::kDefaultMaxBytes);
  std::vector<std::shared_ptr<const SimHasher>> held;
  for (std::uint64_t d = 1; d <= 64; ++d) held.push_back(*r.registry->get(id(d)));
  // The first built, used again, survives; the second is now the oldest.
  ASSERT_TRUE(r.registry->get(id(1)).has_value());
  ASSERT_TRUE(r.registry->get(id(65)).has_value());
  EXPECT_EQ(r.registry->entry_count(), 64u);
  EXPECT_TRUE(r.registry->holds(id(1)));
  EXPECT_FALSE(r.registry->holds(id(2)));
  for (std::uint64_t d = 3; d <= 65; ++d) EXPECT_TRUE(r.registry->holds(id(d))) << d;

  // The evicted hasher stays usable; asking again draws the same directions.
  const std::vector<float> vector = {0.5f, -1.25f};
  const SimHash before = *held[1]->hash_from_slice(vector);
  const auto rebuilt = *r.registry->get(id(2));
  EXPECT_NE(rebuilt.get(), held[1].get());
  EXPECT_EQ(*rebuilt->hash_from_slice(vector), before);
  for (std::size_t i = 0; i < 64; ++i) {
    for (std::size_t j = 0; j < 2; ++j) {
      EXPECT_EQ(rebuilt->direction(i)[j], held[1]->direction(i)[j]);
    }
  }
  EXPECT_EQ(r.builds->load(), 66);
}

TEST(SimHasherRegistry, EvictsOneAtATimeUntilTheBytesAdmitTheCandidate) {
  CountingRegistry r(64, 256 * 10);
  ASSERT_TRUE(r.registry->get(id(2)).has_value());
  ASSERT_TRUE(r.registry->get(id(3)).has_value());
  ASSERT_TRUE(r.registry->get(id(4)).has_value());  // 9 of 10
  ASSERT_TRUE(r.registry->get(id(5)).has_value());  // evicts 2 and 3
  EXPECT_FALSE(r.registry->holds(id(2)));
  EXPECT_FALSE(r.registry->holds(id(3)));
  EXPECT_TRUE(r.registry->holds(id(4)));
  EXPECT_EQ(r.registry->reserved_bytes(), 256u * 9);
  // A candidate as large as the limit empties the registry.
  ASSERT_TRUE(r.registry->get(id(10)).has_value());
  EXPECT_EQ(r.registry->entry_count(), 1u);
}

TEST(SimHasherRegistry, AFailedBuildIsKeptUntilEvicted) {
  CountingRegistry r(2, SimHasherRegistry::kDefaultMaxBytes, {7});
  const Error expected = Error::build(SimHasherBuildError::reserve_failed(256 * 7));
  EXPECT_EQ(error_of(r.registry->get(id(7))), expected);
  EXPECT_EQ(error_of(r.registry->get(id(7))), expected);
  EXPECT_EQ(r.builds->load(), 1);
  EXPECT_EQ(r.registry->reserved_bytes(), 0u);  // a failed entry holds no bytes
  EXPECT_EQ(r.registry->entry_count(), 1u);
  ASSERT_TRUE(r.registry->get(id(1)).has_value());
  ASSERT_TRUE(r.registry->get(id(2)).has_value());  // evicts the failed entry
  EXPECT_FALSE(r.registry->holds(id(7)));
  EXPECT_EQ(error_of(r.registry->get(id(7))), expected);
  EXPECT_EQ(r.builds->load(), 4);
}

TEST(SimHasherRegistry, AnUnallocatableHasherIsAFailedEntry) {
  const auto registry = *SimHasherRegistry::try_new(64, std::numeric_limits<std::uint64_t>::max());
  const std::uint64_t dimension = (std::uint64_t{1} << 56) - 1;
  const Error error = error_of(registry->get(id(dimension)));
  EXPECT_EQ(error.to_string(),
            "failed to reserve 18446744073709551360 bytes for SimHasher projections");
  EXPECT_TRUE(registry->holds(id(dimension)));
  EXPECT_EQ(registry->reserved_bytes(), 0u);
}

TEST(SimHasherRegistry, ABuildThatThrowsWithdrawsItsReservation) {
  auto calls = std::make_shared<int>(0);
  const auto registry = *SimHasherRegistry::try_new(
      4, 1 << 20,
      [calls](std::uint64_t dimension,
              std::uint64_t seed) -> std::expected<SimHasher, SimHasherBuildError> {
        if ((*calls)++ == 0) throw std::runtime_error("build interrupted");
        return SimHasher::try_new_with_seed(dimension, seed);
      });
  EXPECT_THROW((void)registry->get(id(3)), std::runtime_error);
  EXPECT_EQ(registry->entry_count(), 0u);
  EXPECT_EQ(registry->reserved_bytes(), 0u);
  EXPECT_TRUE(registry->get(id(3)).has_value());
}

// Builds that wait for the test's signal before drawing.
struct GatedBuilds {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_entered;
  std::atomic<int> builds = 0;
  std::atomic<bool> released_flag = false;
  std::vector<std::pair<std::uint64_t, bool>> order;  // dimension, after release
  std::mutex order_mutex;

  SimHasherRegistry::BuildFunction function() {
    return [this](std::uint64_t dimension,
                  std::uint64_t seed) -> std::expected<SimHasher, SimHasherBuildError> {
      {
        std::lock_guard lock(order_mutex);
        order.emplace_back(dimension, released_flag.load());
      }
      if (builds++ == 0) {
        first_entered.set_value();
        released.wait();
      }
      return SimHasher::try_new_with_seed(dimension, seed);
    };
  }
  // One thread asks for `building` and holds its build until a second
  // thread has asked for `waiting`; answers both hashers.
  std::pair<std::shared_ptr<const SimHasher>, std::shared_ptr<const SimHasher>> race(
      SimHasherRegistry& registry, std::uint64_t building, std::uint64_t waiting) {
    std::shared_ptr<const SimHasher> first, second;
    std::thread builder([&] { first = *registry.get(id(building)); });
    first_entered.get_future().wait();
    std::thread waiter([&] { second = *registry.get(id(waiting)); });
    released_flag = true;
    release.set_value();
    builder.join();
    waiter.join();
    return {first, second};
  }
};

TEST(SimHasherRegistry, TwoThreadsAskingOneIdentityShareOneBuild) {
  GatedBuilds gate;
  const auto registry = *SimHasherRegistry::try_new(4, 1 << 20, gate.function());
  const auto [first, second] = gate.race(*registry, 32, 32);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(gate.builds.load(), 1);
}

TEST(SimHasherRegistry, CallersWaitWhileOnlyConstructingEntriesFillTheLimits) {
  GatedBuilds gate;
  const auto registry = *SimHasherRegistry::try_new(1, 1 << 20, gate.function());
  const auto [first, second] = gate.race(*registry, 8, 9);
  ASSERT_EQ(gate.order.size(), 2u);
  EXPECT_EQ(gate.order[1].first, 9u);
  EXPECT_TRUE(gate.order[1].second) << "the second build ran before the first was published";
  EXPECT_EQ(first->dimension(), 8u);
  EXPECT_EQ(second->dimension(), 9u);
  EXPECT_EQ(registry->entry_count(), 1u);
  EXPECT_TRUE(registry->holds(id(9)));
}

TEST(SimHasherRegistry, ManyThreadsOnFewIdentities) {
  CountingRegistry r(2, SimHasherRegistry::kDefaultMaxBytes);
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const auto hasher = r.registry->get(id(1 + (t + i) % 3));
        if (!hasher || (*hasher)->dimension() != 1u + (t + i) % 3) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(r.registry->entry_count(), 2u);
}

}  // namespace
}  // namespace quarn::db::search::vector
