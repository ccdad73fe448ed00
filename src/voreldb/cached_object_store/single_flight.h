// Joins concurrent fetches of one key into one.
//
// `SingleFlight<K, V>::call(key, init)`: the first caller of a key runs
// `init`; callers arriving while that flight is open wait for it and take a
// copy of its value. The flight is forgotten when its last caller is done, so
// values never outlive a flight. A failed fetch reaches only its own caller:
// the next waiter then runs its own `init`.
//
// References to a flight cell are taken and released only under the map
// lock, so the test "is the map's reference the only one left" cannot race
// with a caller joining the flight.
//
// The block cache's loader (memory_db_cache.h) shares a load's error with its
// waiters and lives inside its shards; this one must not share errors, so the
// two stay apart.
//
// Thread-safety: safe for concurrent access. No lock is held while `init`
// runs or while a caller waits.
#pragma once

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/program_fault.h"

namespace voreldb {

template <typename K, typename V, typename Hash = std::hash<K>>
class SingleFlight {
  struct Cell {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool running = false;      // guarded by mutex: a caller holds the permit
    std::optional<V> value;    // guarded by mutex: written once
  };
  struct Map {
    std::mutex mutex;
    std::unordered_map<K, std::shared_ptr<Cell>, Hash> in_flight;  // guarded by mutex
  };

 public:
  // One caller's hold on a flight; dropping it removes the flight once no
  // other caller holds it.
  class EntryGuard {
   public:
    EntryGuard(K key, std::shared_ptr<Map> map, std::shared_ptr<Cell> cell)
        : key_(std::move(key)), map_(std::move(map)), cell_(std::move(cell)) {}
    EntryGuard(const EntryGuard&) = delete;
    EntryGuard& operator=(const EntryGuard&) = delete;
    ~EntryGuard() {
      std::lock_guard lock(map_->mutex);
      cell_.reset();
      if (map_->in_flight.empty()) return;
      auto it = map_->in_flight.find(key_);
      if (it != map_->in_flight.end() && it->second.use_count() == 1) map_->in_flight.erase(it);
    }
    Cell& cell() const {
      if (!cell_) quarn::base::program_fault("cell is always Some until Drop");
      return *cell_;
    }

   private:
    K key_;
    std::shared_ptr<Map> map_;
    std::shared_ptr<Cell> cell_;
  };

  SingleFlight() : map_(std::make_shared<Map>()) {}

  // `init()` returns std::expected<V, E>; `stopped()` makes the error of a
  // caller whose stop token fires while it waits for another's fetch.
  template <typename Init, typename Stopped>
  auto call(const K& key, Init&& init, std::stop_token stop, Stopped&& stopped) -> decltype(init()) {
    std::optional<EntryGuard> guard;
    {
      std::lock_guard lock(map_->mutex);
      auto [it, inserted] = map_->in_flight.try_emplace(key, nullptr);
      if (inserted) it->second = std::make_shared<Cell>();
      guard.emplace(key, map_, it->second);
    }
    Cell& cell = guard->cell();
    {
      std::unique_lock lock(cell.mutex);
      if (!cell.cv.wait(lock, stop, [&] { return cell.value.has_value() || !cell.running; })) {
        return std::unexpected(stopped());
      }
      if (cell.value) return *cell.value;
      cell.running = true;
    }
    // This caller holds the permit; it is given back on every way out.
    struct Release {
      Cell& cell;
      ~Release() {
        {
          std::lock_guard lock(cell.mutex);
          cell.running = false;
        }
        cell.cv.notify_all();
      }
    } release{cell};
    auto result = init();
    if (result) {
      std::lock_guard lock(cell.mutex);
      cell.value.emplace(*result);
    }
    return result;
  }

  // Callers holding the flight of `key`; for tests.
  std::size_t callers(const K& key) const {
    std::lock_guard lock(map_->mutex);
    auto it = map_->in_flight.find(key);
    return it == map_->in_flight.end() ? 0 : static_cast<std::size_t>(it->second.use_count() - 1);
  }

  // Keys of open flights; for tests and debugging.
  std::size_t in_flight_count() const {
    std::lock_guard lock(map_->mutex);
    return map_->in_flight.size();
  }

  // SingleFlight { in_flight: <n> entries }
  std::string debug_string() const {
    return "SingleFlight { in_flight: " + std::to_string(in_flight_count()) + " entries }";
  }

 private:
  std::shared_ptr<Map> map_;
};

}  // namespace voreldb
