// Box<T>: the owned boxed child of a query-model tree.
//
// Every recursive member of the query model (the operands of an expression,
// the child of `not`, ...) is owned by exactly one parent. A Box is never
// shared: copying a Box copies the whole subtree, and comparing two Boxes
// compares what they hold. A Box always holds a value, except after it has
// been moved from, when it may only be destroyed or assigned to.
//
// Thread-safety: thread-compatible, like the value it holds.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace quarn::ast {

template <class T>
class Box {
 public:
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  // Anything that converts to T, e.g. one form of an expression.
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Box> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             std::is_convertible_v<U &&, T>)
  Box(U&& value) : ptr_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT: implicit by design

  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  T& get() { return *ptr_; }
  const T& get() const { return *ptr_; }

  friend bool operator==(const Box& a, const Box& b) { return *a.ptr_ == *b.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace quarn::ast
