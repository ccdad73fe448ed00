#include "voreldb/rand.h"

#include <fmt/format.h>

#include <random>

#include "base/program_fault.h"

namespace voreldb {

namespace {

std::uint64_t os_random_u64() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

}  // namespace

DbRand::DbRand() : DbRand(os_random_u64()) {}

DbRand::DbRand(std::uint64_t seed) : seed_(seed), seed_counter_(seed) {}

DbRand::Borrow DbRand::rng() const {
  std::lock_guard lock(mutex_);
  auto it = thread_rng_.find(std::this_thread::get_id());
  if (it == thread_rng_.end()) {
    const std::uint64_t n = seed_counter_.fetch_add(1, std::memory_order_relaxed);
    it = thread_rng_.emplace(std::this_thread::get_id(),
                             Slot{quarn::base::Xoroshiro128PlusPlus::from_seed(n), false})
             .first;
  }
  quarn::base::check_invariant(!it->second.borrowed, "DbRand generator already borrowed on this thread");
  it->second.borrowed = true;
  return Borrow(this, &it->second);
}

DbRand::Borrow::~Borrow() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mutex_);
  slot_->borrowed = false;
}

std::string DbRand::debug_string() const {
  std::lock_guard lock(mutex_);
  return fmt::format("DbRand {{ seed: {}, seed_counter: {}, thread_rng: {} threads }}", seed_,
                     seed_counter_.load(std::memory_order_relaxed), thread_rng_.size());
}

quarn::base::Ulid gen_ulid(quarn::base::Xoroshiro128PlusPlus& rng, const quarn::base::Clock& clock) {
  const auto ms = quarn::base::unix_millis(clock.now());
  if (!ms) quarn::base::program_fault("timestamp outside u64 range in gen_ulid");
  return quarn::base::Ulid::generate(*ms, rng);
}

}  // namespace voreldb
