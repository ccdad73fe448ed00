// The SimHasher registry of one database handle: builds each hasher once per
// identity and shares it among the handle's vector indexes, keeping at most
// `max_entries` entries and `max_bytes` bytes of projections.
//
// A missing hasher is drawn on the calling thread with the lock released;
// other callers of the same identity wait for it instead of drawing it again.
// When the limits are full the least recently used ready or failed entry is
// forgotten (holders keep their hashers); a caller that finds only entries
// under construction waits until one is published.
//
// Thread-safety: thread-safe.
#pragma once

#include <compare>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/search/vector/simhash.h"

namespace quarn::db::search::vector {

// The key of a hasher, ordered by dimension, then seed, then version.
struct SimHashIdentity {
  static constexpr std::uint64_t kSeed = 42;
  static constexpr std::uint16_t kAlgorithmVersion = 1;

  std::uint64_t dimension = 0;
  std::uint64_t seed = kSeed;
  std::uint16_t algorithm_version = kAlgorithmVersion;

  // The identity every index of `dimension` uses: seed 42, version 1.
  static SimHashIdentity for_dimension(std::uint64_t dimension) { return {dimension}; }

  friend auto operator<=>(const SimHashIdentity&, const SimHashIdentity&) = default;
};

class [[nodiscard]] SimHasherRegistryError {
 public:
  enum class Kind : std::uint8_t {
    ZeroDimension,
    UnsupportedVersion,
    ZeroByteLimit,
    ZeroEntryLimit,
    CandidateTooLarge,
    Build,
  };

  static SimHasherRegistryError zero_dimension() { return {Kind::ZeroDimension}; }
  static SimHasherRegistryError unsupported_version(std::uint16_t version) {
    return {Kind::UnsupportedVersion, version};
  }
  static SimHasherRegistryError zero_byte_limit() { return {Kind::ZeroByteLimit}; }
  static SimHasherRegistryError zero_entry_limit() { return {Kind::ZeroEntryLimit}; }
  static SimHasherRegistryError candidate_too_large(std::uint64_t required, std::uint64_t limit) {
    return {Kind::CandidateTooLarge, required, limit};
  }
  static SimHasherRegistryError build(SimHasherBuildError error) {
    return {Kind::Build, 0, 0, error};
  }

  Kind kind() const { return kind_; }
  // The version of UnsupportedVersion, the required bytes of
  // CandidateTooLarge.
  std::uint64_t value() const { return value_; }
  // The limit of CandidateTooLarge.
  std::uint64_t limit() const { return limit_; }
  // The build error of Build.
  const std::optional<SimHasherBuildError>& build_error() const { return build_; }

  // "unsupported SimHasher algorithm version {}", ...; Build shows the build
  // error's own text.
  std::string to_string() const;
  friend bool operator==(const SimHasherRegistryError&, const SimHasherRegistryError&) = default;

 private:
  SimHasherRegistryError(Kind kind, std::uint64_t value = 0, std::uint64_t limit = 0,
                         std::optional<SimHasherBuildError> build = std::nullopt)
      : kind_(kind), value_(value), limit_(limit), build_(build) {}

  Kind kind_;
  std::uint64_t value_;
  std::uint64_t limit_;
  std::optional<SimHasherBuildError> build_;
};

class SimHasherRegistry {
 public:
  static constexpr std::uint64_t kDefaultMaxEntries = 64;
  static constexpr std::uint64_t kDefaultMaxBytes = 33'554'432;

  // Draws a hasher from (dimension, seed); tests replace it.
  using BuildFunction =
      std::function<std::expected<SimHasher, SimHasherBuildError>(std::uint64_t, std::uint64_t)>;

  // An empty registry with the default limits.
  static std::shared_ptr<SimHasherRegistry> make_default();
  // An empty registry with the handle's limits; zero limits are refused
  // (ZeroEntryLimit first, then ZeroByteLimit). `build` defaults to
  // SimHasher::try_new_with_seed.
  static std::expected<std::shared_ptr<SimHasherRegistry>, SimHasherRegistryError> try_new(
      std::uint64_t max_entries, std::uint64_t max_bytes, BuildFunction build = {});

  SimHasherRegistry(const SimHasherRegistry&) = delete;
  SimHasherRegistry& operator=(const SimHasherRegistry&) = delete;

  // The shared hasher of `identity`, built on this thread when missing.
  // Blocks while another thread builds the identity, and while entries
  // under construction alone fill the limits. A failed build is remembered
  // and returned until its entry is evicted.
  std::expected<std::shared_ptr<const SimHasher>, SimHasherRegistryError> get(
      const SimHashIdentity& identity);

  std::uint64_t max_entries() const { return max_entries_; }
  std::uint64_t max_bytes() const { return max_bytes_; }
  // Entries of any state, and the bytes of those building or ready.
  std::size_t entry_count() const;
  std::uint64_t reserved_bytes() const;
  bool holds(const SimHashIdentity& identity) const;

 private:
  enum class EntryState : std::uint8_t { Constructing, Ready, Failed };
  struct Entry {
    EntryState state = EntryState::Constructing;
    std::shared_ptr<const SimHasher> hasher;          // Ready
    std::optional<SimHasherRegistryError> error;      // Failed
    std::uint64_t bytes = 0;                          // Constructing and Ready
    std::uint64_t last_used = 0;                      // Ready and Failed
  };
  class Reservation;

  SimHasherRegistry(std::uint64_t max_entries, std::uint64_t max_bytes, BuildFunction build);

  // Evicts ready and failed entries, least recently used first, until the
  // limits admit `candidate`; false when only entries under construction
  // stand in the way. REQUIRES: mutex_ held.
  bool make_room(std::uint64_t candidate);

  const std::uint64_t max_entries_;
  const std::uint64_t max_bytes_;
  const BuildFunction build_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_. Ordered, so the oldest-entry scan breaks ties by the
  // smaller identity.
  std::map<SimHashIdentity, Entry> entries_;
  std::uint64_t reserved_bytes_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace quarn::db::search::vector
