// Document values: the borrowed view every value gives of itself
// (`ReferenceValue`: a leaf, an array iterator or an object iterator) and
// the owned value tree `OwnedValue`. A type is a `Value` when `as_value()`
// answers such a view and its iterators' `next()` answer the elements (and
// keys) one by one, none at the end.
//
// Thread-safety: value types; views borrow from their owner.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/common/date_time.h"
#include "orvane/schema/facet.h"
#include "orvane/schema/ip_addr.h"
#include "orvane/schema/pre_tokenized_string.h"

namespace orvane {

struct NullValue {
  friend bool operator==(NullValue, NullValue) = default;
};
// A facet by its encoded string.
struct FacetStr {
  std::string_view encoded;
  friend bool operator==(FacetStr, FacetStr) = default;
};
struct BytesView {
  std::span<const std::uint8_t> bytes;
  friend bool operator==(BytesView a, BytesView b) { return std::ranges::equal(a.bytes, b.bytes); }
};

// A leaf; the alternative's index is the value's type id in compact
// documents (0 null ... 10 pre-tokenized string).
using ReferenceValueLeaf = std::variant<NullValue, std::string_view, std::uint64_t, std::int64_t, double, DateTime,
                                        FacetStr, BytesView, Ipv6Addr, bool, PreTokenizedString>;

template <typename ArrayIter, typename ObjectIter>
using ReferenceValue = std::variant<ReferenceValueLeaf, ArrayIter, ObjectIter>;

template <typename V>
concept Value = requires(const V& value) { value.as_value(); };

class OwnedValue;

// A borrowed owned value, as the owned iterators give it.
struct OwnedValueRef {
  const OwnedValue* value;
  auto as_value() const;
};

class OwnedArrayIter {
 public:
  explicit OwnedArrayIter(std::span<const OwnedValue> values) : rest_(values) {}
  std::optional<OwnedValueRef> next();

 private:
  std::span<const OwnedValue> rest_;
};

class OwnedObjectIter {
 public:
  explicit OwnedObjectIter(std::span<const std::pair<std::string, OwnedValue>> entries) : rest_(entries) {}
  std::optional<std::pair<std::string_view, OwnedValueRef>> next();

 private:
  std::span<const std::pair<std::string, OwnedValue>> rest_;
};

class OwnedValue {
 public:
  using Array = std::vector<OwnedValue>;
  using Object = std::vector<std::pair<std::string, OwnedValue>>;
  // Alternatives in type-id order; 11 object, 12 array.
  using Variant = std::variant<NullValue, std::string, std::uint64_t, std::int64_t, double, DateTime, Facet,
                               std::vector<std::uint8_t>, Ipv6Addr, bool, PreTokenizedString, Object, Array>;

  OwnedValue() = default;
  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  OwnedValue(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  ReferenceValue<OwnedArrayIter, OwnedObjectIter> as_value() const;
  friend bool operator==(const OwnedValue&, const OwnedValue&) = default;

 private:
  Variant value_;
};

inline auto OwnedValueRef::as_value() const { return value->as_value(); }

}  // namespace orvane
