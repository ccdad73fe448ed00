#include "orvane/indexer/delete_queue.h"

#include <mutex>
#include <optional>
#include <utility>

namespace orvane {

struct DeleteQueue::Inner {
  std::shared_mutex lock;
  std::vector<DeleteOperation> pending;   // guarded by lock
  std::weak_ptr<DeleteBlock> last_block;  // guarded by lock
};

namespace {

using Operations = std::shared_ptr<const std::vector<DeleteOperation>>;

const Operations& no_operations() {
  static const Operations empty = std::make_shared<const std::vector<DeleteOperation>>();
  return empty;
}

}  // namespace

// One immutable run of operations and the link to the next run. The link is
// in the writer state (it can still flush the queue) until it is closed on
// its successor, exactly once.
struct DeleteBlock {
  DeleteBlock(Operations operations, DeleteQueue queue) : operations(std::move(operations)), writer(std::move(queue)) {}
  DeleteBlock(const DeleteBlock&) = delete;
  DeleteBlock& operator=(const DeleteBlock&) = delete;
  ~DeleteBlock();

  // The block after this one; null when no operation waits.
  std::shared_ptr<DeleteBlock> next_block();

  const Operations operations;
  std::shared_mutex link_lock;
  std::optional<DeleteQueue> writer;  // guarded by link_lock; empty once closed
  std::shared_ptr<DeleteBlock> next;  // guarded by link_lock; set once closed
};

DeleteBlock::~DeleteBlock() {
  // Frees the chain behind this block iteratively: a cursor lagging far
  // behind must not free it with one stack frame per block. A closed block
  // is never the queue's last block, so when this is the only reference to
  // the successor, nothing else can reach it.
  std::shared_ptr<DeleteBlock> successor = std::move(next);
  while (successor && successor.use_count() == 1) {
    std::shared_ptr<DeleteBlock> after;
    {
      std::unique_lock link(successor->link_lock);
      after = std::move(successor->next);
    }
    successor = std::move(after);
  }
}

std::shared_ptr<DeleteBlock> DeleteBlock::next_block() {
  {
    std::shared_lock link(link_lock);
    if (!writer) return next;
  }
  std::unique_lock link(link_lock);
  if (!writer) return next;
  std::shared_ptr<DeleteBlock> block = writer->flush();
  if (!block) return nullptr;
  next = block;
  writer.reset();
  return block;
}

DeleteQueue::DeleteQueue() : inner_(std::make_shared<Inner>()) {}

void DeleteQueue::push(DeleteOperation operation) {
  std::unique_lock lock(inner_->lock);
  inner_->pending.push_back(std::move(operation));
}

DeleteCursor DeleteQueue::cursor() const {
  std::shared_ptr<DeleteBlock> block = last_block();
  const std::size_t pos = block->operations->size();
  return DeleteCursor(std::move(block), pos);
}

std::shared_ptr<DeleteBlock> DeleteQueue::last_block() const {
  {
    std::shared_lock lock(inner_->lock);
    if (auto block = inner_->last_block.lock()) return block;
  }
  std::unique_lock lock(inner_->lock);
  if (auto block = inner_->last_block.lock()) return block;
  auto block = std::make_shared<DeleteBlock>(no_operations(), *this);
  inner_->last_block = block;
  return block;
}

std::shared_ptr<DeleteBlock> DeleteQueue::flush() const {
  std::unique_lock lock(inner_->lock);
  if (inner_->pending.empty()) return nullptr;
  auto operations = std::make_shared<const std::vector<DeleteOperation>>(std::exchange(inner_->pending, {}));
  auto block = std::make_shared<DeleteBlock>(std::move(operations), *this);
  inner_->last_block = block;
  return block;
}

bool DeleteCursor::load_block_if_required() {
  while (pos_ >= block_->operations->size()) {
    std::shared_ptr<DeleteBlock> next = block_->next_block();
    if (!next) return false;
    block_ = std::move(next);
    pos_ = 0;
  }
  return true;
}

const DeleteOperation* DeleteCursor::current_operation() {
  if (!load_block_if_required()) return nullptr;
  return &(*block_->operations)[pos_];
}

void DeleteCursor::step() {
  if (load_block_if_required()) ++pos_;
}

void DeleteCursor::skip_to(std::uint64_t target_opstamp) {
  while (const DeleteOperation* operation = current_operation()) {
    if (operation->opstamp >= target_opstamp) return;
    step();
  }
}

}  // namespace orvane
