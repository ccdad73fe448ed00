// A sequence that can be walked more than once, each walk started afresh by
// `boxed_iter`. Writers and merges hand one to the column index and value
// serializers, which make several passes.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/varint.h"
#include "orvane/columnar/column_values/column_values.h"
#include "orvane/schema/ip_addr.h"

namespace orvane {

template <typename T>
class Iterable {
 public:
  virtual ~Iterable() = default;
  virtual BoxedIter<T> boxed_iter() const = 0;
};

// A list of values viewed in place; the list must outlive the iterable and
// every walk of it.
template <typename T>
class SliceIterable final : public Iterable<T> {
 public:
  explicit SliceIterable(std::span<const T> items) : items_(items) {}
  BoxedIter<T> boxed_iter() const override {
    return std::make_unique<SliceIter>(items_);
  }

 private:
  class SliceIter final : public Iter<T> {
   public:
    explicit SliceIter(std::span<const T> items) : items_(items) {}
    std::optional<T> next() override {
      if (pos_ >= items_.size()) return std::nullopt;
      return items_[pos_++];
    }

   private:
    std::span<const T> items_;
    std::size_t pos_ = 0;
  };

  std::span<const T> items_;
};

// The list forms the column writers use.
using U32Iterable = SliceIterable<std::uint32_t>;
using U64Iterable = SliceIterable<std::uint64_t>;
using Ipv6Iterable = SliceIterable<Ipv6Addr>;

}  // namespace orvane
