// A concurrent ordered map for memtables: one writer, readers without locks.
//
// The writer inserts or replaces entries by exact key; readers walk cursors
// forwards (by following links) and backwards (by a fresh search from the
// head) while the writer goes on. Nodes are never unlinked: they live until
// the list is destroyed, so a cursor stays valid as long as the list does.
//
// Publication: a node is fully built (key, value, links) before the writer
// stores it into its predecessors' links with release order; readers load
// links with acquire order, so they never see a half-built node. A replaced
// value is published the same way and the old value is kept until the list
// is destroyed, so a reader that loaded it may still copy it.
//
// Thread-safety: `insert_or_replace` must be called by one thread at a time;
// every other operation is safe for concurrent access, also with the writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace voreldb {

// `Compare` is a function object giving a negative, zero or positive int.
template <class Key, class Value, class Compare>
class SkipList {
  struct Node;

 public:
  static constexpr int kMaxHeight = 12;

  explicit SkipList(Compare compare = Compare()) : compare_(std::move(compare)), head_(new_node(kMaxHeight)) {}
  SkipList(const SkipList&) = delete;
  SkipList& operator=(const SkipList&) = delete;
  ~SkipList() {
    Node* node = head_;
    while (node != nullptr) {
      Node* next = node->next(0);
      delete_node(node);
      node = next;
    }
  }

  // Inserts the entry, or replaces the value of an entry with an equal key
  // and returns the value it held. REQUIRES: one writer at a time.
  std::optional<Value> insert_or_replace(Key key, Value value) {
    Node* prev[kMaxHeight];
    Node* found = find_greater_or_equal(key, prev);
    if (found != nullptr && compare_(found->key, key) == 0) {
      auto fresh = std::make_unique<Value>(std::move(value));
      const Value* old = found->value.exchange(fresh.get(), std::memory_order_acq_rel);
      retired_.push_back(std::move(fresh));
      return *old;
    }
    const int height = random_height();
    const int current = max_height_.load(std::memory_order_relaxed);
    if (height > current) {
      for (int level = current; level < height; ++level) prev[level] = head_;
      // Readers that see the new height before the node find null links in
      // the head at the new levels and drop down, which is correct.
      max_height_.store(height, std::memory_order_relaxed);
    }
    Node* node = new_node(height, std::move(key), std::move(value));
    for (int level = 0; level < height; ++level) {
      node->next_slot(level).store(prev[level]->next(level), std::memory_order_relaxed);
      prev[level]->next_slot(level).store(node, std::memory_order_release);
    }
    count_.fetch_add(1, std::memory_order_release);
    return std::nullopt;
  }

  std::size_t size() const { return count_.load(std::memory_order_acquire); }
  bool empty() const { return size() == 0; }

  // A position in the list; invalid before the first or after the last entry.
  class Cursor {
   public:
    explicit Cursor(const SkipList* list) : list_(list) {}

    bool valid() const { return node_ != nullptr; }
    // REQUIRES: valid().
    const Key& key() const { return node_->key; }
    const Value& value() const { return *node_->value.load(std::memory_order_acquire); }

    void seek_first() { node_ = list_->head_->next(0); }
    void seek_last() { node_ = list_->find_last(); }
    // The first entry at or above `key`, or above it.
    void seek_ge(const Key& key) { node_ = list_->find_greater_or_equal(key, nullptr); }
    void seek_gt(const Key& key) {
      seek_ge(key);
      if (valid() && list_->compare_(node_->key, key) == 0) next();
    }
    // The last entry below `key`, or at or below it.
    void seek_lt(const Key& key) { node_ = list_->find_less_than(key); }
    void seek_le(const Key& key) {
      Node* node = list_->find_greater_or_equal(key, nullptr);
      if (node != nullptr && list_->compare_(node->key, key) == 0) {
        node_ = node;
      } else {
        node_ = list_->find_less_than(key);
      }
    }
    // REQUIRES: valid().
    void next() { node_ = node_->next(0); }
    void prev() { node_ = list_->find_less_than(node_->key); }

   private:
    const SkipList* list_;
    Node* node_ = nullptr;
  };

 private:
  struct Node {
    explicit Node(Key k) : key(std::move(k)) {}
    Key key;
    std::atomic<const Value*> value{nullptr};
    std::unique_ptr<Value> owned;
    int height = 0;
    // `height` link slots follow in the same allocation.
    std::atomic<Node*>& next_slot(int level) { return links()[level]; }
    Node* next(int level) { return links()[level].load(std::memory_order_acquire); }

   private:
    std::atomic<Node*>* links() { return reinterpret_cast<std::atomic<Node*>*>(this + 1); }
  };

  static Node* new_node(int height, Key key = Key(), std::optional<Value> value = std::nullopt) {
    void* memory = ::operator new(sizeof(Node) + sizeof(std::atomic<Node*>) * static_cast<std::size_t>(height));
    Node* node = new (memory) Node(std::move(key));
    node->height = height;
    auto* links = reinterpret_cast<std::atomic<Node*>*>(node + 1);
    for (int level = 0; level < height; ++level) new (&links[level]) std::atomic<Node*>(nullptr);
    if (value) {
      node->owned = std::make_unique<Value>(std::move(*value));
      node->value.store(node->owned.get(), std::memory_order_relaxed);
    }
    return node;
  }
  static void delete_node(Node* node) {
    node->~Node();
    ::operator delete(node);
  }

  int random_height() {
    // xorshift64; only the writer draws.
    int height = 1;
    while (height < kMaxHeight) {
      rng_ ^= rng_ << 13;
      rng_ ^= rng_ >> 7;
      rng_ ^= rng_ << 17;
      if ((rng_ & 3) != 0) break;
      ++height;
    }
    return height;
  }

  // The first node at or above `key`; fills `prev` with the last node below
  // it at every level when given.
  Node* find_greater_or_equal(const Key& key, Node** prev) const {
    Node* node = head_;
    int level = max_height_.load(std::memory_order_relaxed) - 1;
    while (true) {
      Node* next = node->next(level);
      if (next != nullptr && compare_(next->key, key) < 0) {
        node = next;
      } else {
        if (prev != nullptr) prev[level] = node;
        if (level == 0) return next;
        --level;
      }
    }
  }

  // The last node for which `before` holds (it must hold for a prefix of
  // the list); null when there is none.
  template <class Before>
  Node* find_last_where(Before before) const {
    Node* node = head_;
    int level = max_height_.load(std::memory_order_relaxed) - 1;
    while (true) {
      Node* next = node->next(level);
      if (next != nullptr && before(next)) {
        node = next;
      } else {
        if (level == 0) return node == head_ ? nullptr : node;
        --level;
      }
    }
  }
  Node* find_less_than(const Key& key) const {
    return find_last_where([&](const Node* node) { return compare_(node->key, key) < 0; });
  }
  Node* find_last() const {
    return find_last_where([](const Node*) { return true; });
  }

  Compare compare_;
  Node* head_;
  std::atomic<int> max_height_{1};
  std::atomic<std::size_t> count_{0};
  // Writer-only state.
  std::uint64_t rng_ = 0x9E3779B97F4A7C15ULL;
  std::vector<std::unique_ptr<Value>> retired_;
};

}  // namespace voreldb
