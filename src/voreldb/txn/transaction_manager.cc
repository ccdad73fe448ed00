#include "voreldb/txn/transaction_manager.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/logging.h"
#include "base/program_fault.h"

namespace voreldb {

using quarn::base::Uuid;

namespace {

bool shares_key(const KeySet& a, const KeySet& b) {
  const KeySet& small = a.size() <= b.size() ? a : b;
  const KeySet& large = a.size() <= b.size() ? b : a;
  return std::ranges::any_of(small, [&](const auto& key) { return large.contains(key); });
}

}  // namespace

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  const auto& bytes = id.bytes();
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TransactionManager::TransactionManager(std::shared_ptr<DbOracle> db_oracle, std::shared_ptr<const DbRand> db_rand)
    : db_oracle_(std::move(db_oracle)), db_rand_(std::move(db_rand)) {}

std::optional<std::uint64_t> TransactionManager::register_transaction(const Uuid& txn_id) {
  std::unique_lock lock(mutex_);
  if (active_txns_.contains(txn_id)) return std::nullopt;
  const std::uint64_t started_seq = db_oracle_->last_committed_seq();
  TransactionState state;
  state.started_seq = started_seq;
  active_txns_.emplace(txn_id, std::move(state));
  return started_seq;
}

void TransactionManager::unregister_transaction(const Uuid& txn_id) {
  std::unique_lock lock(mutex_);
  active_txns_.erase(txn_id);
  recycle_recent_committed_txns();
}

std::optional<std::uint64_t> TransactionManager::min_active_seq() const {
  std::shared_lock lock(mutex_);
  std::optional<std::uint64_t> min;
  for (const auto& [id, state] : active_txns_) {
    if (!min || state.started_seq < *min) min = state.started_seq;
  }
  return min;
}

void TransactionManager::track_read_keys(const Uuid& txn_id, KeySet keys) {
  std::unique_lock lock(mutex_);
  auto it = active_txns_.find(txn_id);
  if (it == active_txns_.end()) return;
  it->second.read_keys.merge(keys);
}

void TransactionManager::track_read_range(const Uuid& txn_id, BytesRange range) {
  std::unique_lock lock(mutex_);
  auto it = active_txns_.find(txn_id);
  if (it == active_txns_.end()) return;
  it->second.read_ranges.push_back(std::move(range));
}

void TransactionManager::track_write_keys(const Uuid& txn_id, const KeySet& keys) {
  std::unique_lock lock(mutex_);
  auto it = active_txns_.find(txn_id);
  if (it == active_txns_.end()) return;
  it->second.write_keys.insert(keys.begin(), keys.end());
}

bool TransactionManager::check_has_conflict(const Uuid& txn_id) const {
  std::shared_lock lock(mutex_);
  auto it = active_txns_.find(txn_id);
  if (it == active_txns_.end()) return false;
  const TransactionState& txn = it->second;

  // Only commits made after the transaction began count.
  auto counts = [&](const TransactionState& committed) {
    if (!committed.committed_seq) {
      quarn::base::program_fault("all txns in recent_committed_txns should be committed with committed_seq set");
    }
    return *committed.committed_seq > txn.started_seq;
  };
  if (!txn.write_keys.empty()) {
    for (const auto& committed : recent_committed_txns_) {
      if (counts(committed) && shares_key(committed.write_keys, txn.write_keys)) return true;
    }
  }
  if (!txn.read_keys.empty() || !txn.read_ranges.empty()) {
    for (const auto& committed : recent_committed_txns_) {
      if (!counts(committed)) continue;
      if (shares_key(committed.write_keys, txn.read_keys)) return true;
      for (const auto& range : txn.read_ranges) {
        for (const auto& key : committed.write_keys) {
          if (range.contains(key)) return true;
        }
      }
    }
  }
  return false;
}

void TransactionManager::track_recent_committed_txn(const Uuid& txn_id, std::uint64_t committed_seq) {
  std::unique_lock lock(mutex_);
  auto node = active_txns_.extract(txn_id);
  if (!node.empty()) {
    TransactionState state = std::move(node.mapped());
    state.committed_seq = committed_seq;
    state.read_keys.clear();
    state.read_ranges.clear();
    recent_committed_txns_.push_back(std::move(state));
    if (active_txns_.empty()) recent_committed_txns_.clear();
  }
  db_oracle_->raise_last_committed_seq(committed_seq);
}

void TransactionManager::track_recent_committed_write_batch(const KeySet& keys, std::uint64_t committed_seq) {
  std::unique_lock lock(mutex_);
  TransactionState state;
  state.committed_seq = committed_seq;
  state.write_keys = keys;
  state.started_seq = committed_seq;
  recent_committed_txns_.push_back(std::move(state));
  if (active_txns_.empty()) recent_committed_txns_.clear();
  db_oracle_->raise_last_committed_seq(committed_seq);
}

std::size_t TransactionManager::recent_committed_count() const {
  std::shared_lock lock(mutex_);
  return recent_committed_txns_.size();
}

void TransactionManager::recycle_recent_committed_txns() {
  if (active_txns_.empty()) {
    recent_committed_txns_.clear();
    return;
  }
  std::uint64_t min_started = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [id, state] : active_txns_) min_started = std::min(min_started, state.started_seq);
  std::erase_if(recent_committed_txns_, [&](const TransactionState& committed) {
    if (!committed.committed_seq) {
      quarn::base::logger("voreldb::transaction_manager")
          .warn("Found transaction with committed_seq = None, this may cause memory leaks");
      return false;
    }
    return *committed.committed_seq < min_started;
  });
}

}  // namespace voreldb
