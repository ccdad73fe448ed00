// Construction contracts of the plan vocabulary.
//
// A plan value never breaks its own rules: names are never empty, lists that
// need members have them, keyed lists hold no key twice. The rules are
// checked once, when a value is built, by the types below; code that holds
// one does not check again.
//
// A constructor that can fail returns nothing or the offending element (the
// first id or name that repeats an earlier one); the planning stage that
// called it turns that into a PlannerError. Only empty built-in texts are
// program faults.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/program_fault.h"
#include "planner/debug_form.h"
#include "planner/digest/canonical.h"

namespace quarn::planner {

// A text of at least one byte, unchanged otherwise (a text of spaces is
// accepted). Ordered byte-wise; the key of ordered and hashed maps.
class NonEmptyString {
 public:
  // Nothing when the text is empty.
  static std::optional<NonEmptyString> try_new(std::string value);
  // A built-in constant; an empty one is a program fault.
  static NonEmptyString from_static(std::string_view value);
  // `prefix` followed by the display text of `value`, e.g. "text:" and a
  // search index key give "text:node:Doc:body". REQUIRES: a non-empty,
  // built-in prefix (an empty one is a program fault).
  template <class T>
  static NonEmptyString from_prefixed_display(std::string_view prefix, const T& value) {
    check_prefix(prefix);
    return NonEmptyString(fmt::format("{}{}", prefix, value));
  }

  const std::string& value() const { return value_; }
  std::string_view view() const { return value_; }
  operator std::string_view() const { return value_; }  // NOLINT: reads as its text

  friend bool operator==(const NonEmptyString&, const NonEmptyString&) = default;
  friend std::strong_ordering operator<=>(const NonEmptyString& a, const NonEmptyString& b) {
    return a.value_.compare(b.value_) <=> 0;
  }

 private:
  explicit NonEmptyString(std::string value) : value_(std::move(value)) {}
  static void check_prefix(std::string_view prefix);

  std::string value_;
};

void append_debug(std::string& out, const NonEmptyString& value);
void write_canonical(CanonicalSink& sink, const NonEmptyString& value);

// A vector holding at least N elements (N is part of the type). Elements
// are read by slice; none is ever removed.
template <class T, std::size_t N>
class AtLeast {
  static_assert(N >= 1, "AtLeast needs a minimum of at least one element");

 public:
  // The vector unchanged when it has at least N elements, else nothing.
  static std::optional<AtLeast> try_from_vec(std::vector<T> items) {
    if (items.size() < N) return std::nullopt;
    return AtLeast(std::move(items));
  }

  static AtLeast from_pair_and_rest(T first, T second, std::vector<T> rest)
    requires(N == 2)
  {
    std::vector<T> items;
    items.reserve(rest.size() + 2);
    items.push_back(std::move(first));
    items.push_back(std::move(second));
    for (auto& item : rest) items.push_back(std::move(item));
    return AtLeast(std::move(items));
  }

  static AtLeast from_one_and_rest(T first, std::vector<T> rest)
    requires(N == 1)
  {
    std::vector<T> items;
    items.reserve(rest.size() + 1);
    items.push_back(std::move(first));
    for (auto& item : rest) items.push_back(std::move(item));
    return AtLeast(std::move(items));
  }

  // The first element and the others in their order.
  static std::pair<T, std::vector<T>> into_first_and_rest(AtLeast list)
    requires(N == 1)
  {
    std::vector<T> rest;
    rest.reserve(list.items_.size() - 1);
    for (std::size_t i = 1; i < list.items_.size(); ++i) rest.push_back(std::move(list.items_[i]));
    return {std::move(list.items_.front()), std::move(rest)};
  }

  // The elements in order, moved out without copying.
  static std::vector<T> into_vec(AtLeast list) { return std::move(list.items_); }

  // Sorted ascending (stable), each element once.
  static AtLeast sorted_dedup(AtLeast list)
    requires(N == 1)
  {
    std::stable_sort(list.items_.begin(), list.items_.end());
    list.items_.erase(std::unique(list.items_.begin(), list.items_.end()), list.items_.end());
    return list;
  }

  // Maps every element by the fallible `f`, in order; the first failure is
  // returned and the results built so far are released.
  template <class F>
  auto try_map_ref(F&& f) const {
    using Result = std::invoke_result_t<F&, const T&>;
    using U = typename Result::value_type;
    using E = typename Result::error_type;
    std::vector<U> mapped;
    mapped.reserve(items_.size());
    for (const T& item : items_) {
      Result result = f(item);
      if (!result) return std::expected<AtLeast<U, N>, E>(std::unexpect, std::move(result).error());
      mapped.push_back(std::move(result).value());
    }
    return std::expected<AtLeast<U, N>, E>(*AtLeast<U, N>::try_from_vec(std::move(mapped)));
  }

  std::span<const T> slice() const { return items_; }
  const std::vector<T>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T& front() const { return items_.front(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  friend bool operator==(const AtLeast&, const AtLeast&) = default;

 private:
  explicit AtLeast(std::vector<T> items) : items_(std::move(items)) {}

  std::vector<T> items_;
};

template <class T, std::size_t N>
void append_debug(std::string& out, const AtLeast<T, N>& list) {
  DebugRecord(out, "AtLeast").field("items", list.items());
}

template <class T, std::size_t N>
void write_canonical(CanonicalSink& sink, const AtLeast<T, N>& list) {
  write_canonical_value(sink, list.items());
}

// Walks the keys in list order and returns the first one already seen, or
// nothing. Ordered set, so the check is O(n log n) on any list.
template <class Items, class KeyOf>
auto first_repeated_key(const Items& items, KeyOf&& key_of)
    -> std::optional<std::remove_cvref_t<decltype(key_of(*items.begin()))>> {
  using Key = std::remove_cvref_t<decltype(key_of(*items.begin()))>;
  std::set<std::reference_wrapper<const Key>, std::less<Key>> seen;
  for (const auto& item : items) {
    const Key& key = key_of(item);
    if (!seen.insert(std::cref(key)).second) return key;
  }
  return std::nullopt;
}

// A non-empty list of node or edge ids (which of the two the holder knows),
// no id twice, in request order.
class ElementIds {
 public:
  // The list, or the first id that repeats an earlier one (7, 3, 3, 7 gives 3).
  static std::expected<ElementIds, std::uint64_t> create(AtLeast<std::uint64_t, 1> ids);

  // The ids at positions start..end-1; nothing when the window is empty or
  // reaches past the end.
  std::optional<ElementIds> slice(std::size_t start, std::size_t end) const;

  const AtLeast<std::uint64_t, 1>& ids() const { return ids_; }
  std::size_t size() const { return ids_.size(); }

  friend bool operator==(const ElementIds&, const ElementIds&) = default;

 private:
  explicit ElementIds(AtLeast<std::uint64_t, 1> ids) : ids_(std::move(ids)) {}

  AtLeast<std::uint64_t, 1> ids_;
};

void append_debug(std::string& out, const ElementIds& ids);
void write_canonical(CanonicalSink& sink, const ElementIds& ids);

// The batch variables a batch returns, in request order, no name twice.
class ReturnVariables {
 public:
  // The list, or a copy of the first name that repeats an earlier one.
  static std::expected<ReturnVariables, NonEmptyString> create(AtLeast<NonEmptyString, 1> names);

  const AtLeast<NonEmptyString, 1>& names() const { return names_; }

  friend bool operator==(const ReturnVariables&, const ReturnVariables&) = default;

 private:
  explicit ReturnVariables(AtLeast<NonEmptyString, 1> names) : names_(std::move(names)) {}

  AtLeast<NonEmptyString, 1> names_;
};

void append_debug(std::string& out, const ReturnVariables& variables);
void write_canonical(CanonicalSink& sink, const ReturnVariables& variables);

}  // namespace quarn::planner

template <>
struct std::hash<quarn::planner::NonEmptyString> {
  std::size_t operator()(const quarn::planner::NonEmptyString& s) const noexcept {
    return std::hash<std::string_view>()(s.view());
  }
};

// Displays the text itself, honouring width and alignment like a string.
template <>
struct fmt::formatter<quarn::planner::NonEmptyString> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const quarn::planner::NonEmptyString& s, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.view(), ctx);
  }
};
