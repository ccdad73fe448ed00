// Documents on their way from the index writer to an indexing worker, each
// with the opstamp it was given when it was added.
//
// Thread-safety: value types; moved, never shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/schema/compact_doc.h"

namespace orvane {

struct AddOperation {
  std::uint64_t opstamp = 0;
  CompactDoc document;
};

// The operations of one channel message, in order. The first four live
// inline, so a batch of one needs no buffer of its own.
class AddOperationBatch {
 public:
  static constexpr std::size_t kInlineCapacity = 4;

  void push(AddOperation operation) {
    if (inline_len_ < kInlineCapacity) {
      inline_[inline_len_++] = std::move(operation);
    } else {
      spilled_.push_back(std::move(operation));
    }
  }
  std::size_t size() const { return inline_len_ + spilled_.size(); }
  bool empty() const { return size() == 0; }
  AddOperation& operator[](std::size_t i) { return i < kInlineCapacity ? inline_[i] : spilled_[i - kInlineCapacity]; }

 private:
  std::array<AddOperation, kInlineCapacity> inline_;
  std::size_t inline_len_ = 0;
  std::vector<AddOperation> spilled_;
};

}  // namespace orvane
