// The engine's seeded random source.
//
// One `DbRand` per database (or compactor, collector, reader) hands each
// thread its own Xoroshiro128++ generator, seeded from the root seed plus the
// order in which threads first asked: the first thread gets the generator of
// `seed`, the next that of `seed + 1`, and so on. A database opened with a
// fixed seed therefore draws reproducible numbers on each of its threads.
//
// Thread-safety: safe for concurrent access. A borrowed generator belongs to
// the borrowing thread; borrow it for one draw or one id, never across a wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/ulid.h"
#include "base/xoroshiro.h"

namespace voreldb {

class DbRand {
 private:
  struct Slot {
    quarn::base::Xoroshiro128PlusPlus rng;
    bool borrowed = false;
  };

 public:
  // Seeded from the operating system's random source.
  DbRand();
  explicit DbRand(std::uint64_t seed);
  DbRand(const DbRand&) = delete;
  DbRand& operator=(const DbRand&) = delete;

  // Exclusive use of the calling thread's generator while the borrow lives.
  class Borrow {
   public:
    Borrow(Borrow&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), slot_(other.slot_) {}
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow();

    quarn::base::Xoroshiro128PlusPlus& operator*() const { return slot_->rng; }
    quarn::base::Xoroshiro128PlusPlus* operator->() const { return &slot_->rng; }

   private:
    friend class DbRand;
    Borrow(const DbRand* owner, Slot* slot) : owner_(owner), slot_(slot) {}
    const DbRand* owner_;
    Slot* slot_;
  };

  // The calling thread's generator, created on first use. A second borrow on
  // the same thread while the first is alive is a program fault.
  Borrow rng() const;

  std::uint64_t seed() const { return seed_; }
  std::string debug_string() const;

 private:
  const std::uint64_t seed_;
  mutable std::atomic<std::uint64_t> seed_counter_;
  mutable std::mutex mutex_;  // guards the table, never held while drawing
  // One generator per thread that asked; a slot's node never moves.
  mutable std::unordered_map<std::thread::id, Slot> thread_rng_;
};

// A ULID for the clock's current time with 80 random bits from `rng`: the
// first draw gives bits 0..63, the second bits 64..79. A time before the Unix
// epoch is a program fault.
quarn::base::Ulid gen_ulid(quarn::base::Xoroshiro128PlusPlus& rng, const quarn::base::Clock& clock);

}  // namespace voreldb
