#include "db/search/vector/simhash_registry.h"

#include <fmt/format.h>

#include <new>

#include "base/program_fault.h"

namespace quarn::db::search::vector {

std::string SimHasherRegistryError::to_string() const {
  switch (kind_) {
    case Kind::ZeroDimension:
      return "SimHasher dimension must be non-zero";
    case Kind::UnsupportedVersion:
      return fmt::format("unsupported SimHasher algorithm version {}", value_);
    case Kind::ZeroByteLimit:
      return "SimHasher registry byte limit must be non-zero";
    case Kind::ZeroEntryLimit:
      return "SimHasher registry entry limit must be non-zero";
    case Kind::CandidateTooLarge:
      return fmt::format("SimHasher candidate requires {} bytes, exceeding registry limit {}",
                         value_, limit_);
    case Kind::Build:
      return build_ ? build_->to_string() : std::string();
  }
  return {};
}

SimHasherRegistry::SimHasherRegistry(std::uint64_t max_entries, std::uint64_t max_bytes,
                                     BuildFunction build)
    : max_entries_(max_entries),
      max_bytes_(max_bytes),
      build_(build ? std::move(build) : BuildFunction(&SimHasher::try_new_with_seed)) {}

std::shared_ptr<SimHasherRegistry> SimHasherRegistry::make_default() {
  return std::shared_ptr<SimHasherRegistry>(
      new SimHasherRegistry(kDefaultMaxEntries, kDefaultMaxBytes, {}));
}

std::expected<std::shared_ptr<SimHasherRegistry>, SimHasherRegistryError>
SimHasherRegistry::try_new(std::uint64_t max_entries, std::uint64_t max_bytes,
                           BuildFunction build) {
  // A registry without room could never admit a hasher, and every get
  // would wait forever.
  if (max_entries == 0) return std::unexpected(SimHasherRegistryError::zero_entry_limit());
  if (max_bytes == 0) return std::unexpected(SimHasherRegistryError::zero_byte_limit());
  return std::shared_ptr<SimHasherRegistry>(
      new SimHasherRegistry(max_entries, max_bytes, std::move(build)));
}

// A `Constructing` entry owned by one caller. Publishing replaces it with
// Ready or Failed; leaving any other way (an exception or a program fault
// out of the build) withdraws it. Either way every waiter is woken, so no
// caller waits on an entry that nobody will finish.
class SimHasherRegistry::Reservation {
 public:
  Reservation(SimHasherRegistry& registry, const SimHashIdentity& identity, std::uint64_t bytes,
              std::uint64_t stamp)
      : registry_(registry), identity_(identity), bytes_(bytes), stamp_(stamp) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  ~Reservation() {
    if (published_) return;
    std::lock_guard lock(registry_.mutex_);
    if (const auto it = registry_.entries_.find(identity_);
        it != registry_.entries_.end() && it->second.state == EntryState::Constructing) {
      registry_.entries_.erase(it);
      registry_.reserved_bytes_ -= bytes_;
    }
    registry_.changed_.notify_all();
  }

  void publish_ready(std::shared_ptr<const SimHasher> hasher) {
    Entry& entry = take_entry();
    entry.state = EntryState::Ready;
    entry.hasher = std::move(hasher);
    entry.last_used = stamp_;
    finish();
  }

  void publish_failed(const SimHasherRegistryError& error) {
    Entry& entry = take_entry();
    registry_.reserved_bytes_ -= bytes_;
    entry.state = EntryState::Failed;
    entry.error = error;
    entry.bytes = 0;
    entry.last_used = stamp_;
    finish();
  }

 private:
  Entry& take_entry() {
    registry_.mutex_.lock();
    const auto it = registry_.entries_.find(identity_);
    if (it == registry_.entries_.end() || it->second.state != EntryState::Constructing ||
        it->second.bytes != bytes_) {
      registry_.mutex_.unlock();
      base::program_fault("SimHasher registry lost the reservation of a hasher under construction");
    }
    return it->second;
  }

  void finish() {
    published_ = true;
    registry_.changed_.notify_all();
    registry_.mutex_.unlock();
  }

  SimHasherRegistry& registry_;
  SimHashIdentity identity_;
  std::uint64_t bytes_;
  std::uint64_t stamp_;
  bool published_ = false;
};

bool SimHasherRegistry::make_room(std::uint64_t candidate) {
  for (;;) {
    if (entries_.size() < max_entries_ && candidate <= max_bytes_ - reserved_bytes_) return true;
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.state == EntryState::Constructing) continue;
      if (victim == entries_.end() || it->second.last_used < victim->second.last_used) victim = it;
    }
    if (victim == entries_.end()) return false;
    if (victim->second.state == EntryState::Ready) reserved_bytes_ -= victim->second.bytes;
    entries_.erase(victim);
  }
}

std::expected<std::shared_ptr<const SimHasher>, SimHasherRegistryError> SimHasherRegistry::get(
    const SimHashIdentity& identity) {
  if (identity.algorithm_version != SimHashIdentity::kAlgorithmVersion) {
    return std::unexpected(SimHasherRegistryError::unsupported_version(identity.algorithm_version));
  }
  if (identity.dimension >= SimHasher::kDimensionLimit) {
    return std::unexpected(SimHasherRegistryError::build(
        SimHasherBuildError::allocation_size_overflow(identity.dimension)));
  }
  const std::uint64_t candidate = SimHasher::projection_bytes(identity.dimension);
  if (candidate > max_bytes_) {
    return std::unexpected(SimHasherRegistryError::candidate_too_large(candidate, max_bytes_));
  }

  std::uint64_t stamp = 0;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      stamp = ++clock_;
      if (const auto it = entries_.find(identity); it != entries_.end()) {
        Entry& entry = it->second;
        if (entry.state == EntryState::Ready) {
          entry.last_used = stamp;
          return entry.hasher;
        }
        if (entry.state == EntryState::Failed) {
          entry.last_used = stamp;
          return std::unexpected(*entry.error);
        }
        changed_.wait(lock);
        continue;
      }
      if (make_room(candidate)) break;
      changed_.wait(lock);
    }
    Entry reserved;
    reserved.bytes = candidate;
    entries_.emplace(identity, std::move(reserved));
    reserved_bytes_ += candidate;
  }

  Reservation reservation(*this, identity, candidate, stamp);
  std::expected<SimHasher, SimHasherBuildError> built = build_(identity.dimension, identity.seed);
  if (!built) {
    const auto error = SimHasherRegistryError::build(built.error());
    reservation.publish_failed(error);
    return std::unexpected(error);
  }
  std::shared_ptr<const SimHasher> hasher;
  try {
    hasher = std::make_shared<const SimHasher>(std::move(*built));
  } catch (const std::bad_alloc&) {
    const auto error =
        SimHasherRegistryError::build(SimHasherBuildError::reserve_failed(candidate));
    reservation.publish_failed(error);
    return std::unexpected(error);
  }
  reservation.publish_ready(hasher);
  return hasher;
}

std::size_t SimHasherRegistry::entry_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t SimHasherRegistry::reserved_bytes() const {
  std::lock_guard lock(mutex_);
  return reserved_bytes_;
}

bool SimHasherRegistry::holds(const SimHashIdentity& identity) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(identity);
}

}  // namespace quarn::db::search::vector
