// What a physical alternative delivers and what a consumer requires.
//
// DeliveredProperties describe an alternative's rows (element kind, order,
// cardinality bounds, streaming or materialized, pure or barrier, key
// locality) and are part of its identity digest; RequiredProperties state a
// consumer's needs. Selection considers only alternatives whose delivered
// properties satisfy the requirement.
//
// This ElementKind is the optimizer's own; the index catalog has a separate
// type of the same name and values.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "planner/ir/order.h"

namespace quarn::planner {

enum class ElementKind : std::uint8_t { Node, Edge };
enum class MaterializationKind : std::uint8_t { Streaming, Materialized };
enum class EffectKind : std::uint8_t { Pure, Barrier };
enum class KeyLocality : std::uint8_t { Unknown, Close, Sparse };

// Canonical names ("node", "streaming", "barrier", "close", ...) and debug
// names ("Node", "Streaming", "Barrier", "Close", ...).
std::string_view canonical_name(ElementKind kind);
std::string_view canonical_name(MaterializationKind kind);
std::string_view canonical_name(EffectKind kind);
std::string_view canonical_name(KeyLocality locality);
std::string_view debug_name(ElementKind kind);
std::string_view debug_name(MaterializationKind kind);
std::string_view debug_name(EffectKind kind);
std::string_view debug_name(KeyLocality locality);
void write_canonical(CanonicalSink& sink, ElementKind kind);
void write_canonical(CanonicalSink& sink, MaterializationKind kind);
void write_canonical(CanonicalSink& sink, EffectKind kind);
void write_canonical(CanonicalSink& sink, KeyLocality locality);
void append_debug(std::string& out, ElementKind kind);
void append_debug(std::string& out, MaterializationKind kind);
void append_debug(std::string& out, EffectKind kind);
void append_debug(std::string& out, KeyLocality locality);

// An order by keys, or the order's unit variant: Any for a requirement
// (any order will do), Unordered for what rows deliver.
template <class Unit>
class KeyOrdering {
 public:
  using Form = std::variant<Unit, OrderKeys>;

  KeyOrdering(Unit unit = {}) : form_(unit) {}               // NOLINT: implicit by design
  KeyOrdering(OrderKeys keys) : form_(std::move(keys)) {}    // NOLINT: implicit by design

  // The keys, or null for the unit variant.
  const OrderKeys* by_keys() const { return std::get_if<OrderKeys>(&form_); }
  friend bool operator==(const KeyOrdering&, const KeyOrdering&) = default;

 private:
  Form form_;
};

struct AnyOrder {
  static constexpr std::string_view kCanonical = "any";
  static constexpr std::string_view kDebug = "Any";
  friend bool operator==(const AnyOrder&, const AnyOrder&) = default;
};
struct Unordered {
  static constexpr std::string_view kCanonical = "unordered";
  static constexpr std::string_view kDebug = "Unordered";
  friend bool operator==(const Unordered&, const Unordered&) = default;
};

// The order a consumer needs: "any", or {"by_keys":[...]}.
using RequiredOrdering = KeyOrdering<AnyOrder>;
// The order rows come in: "unordered", or {"by_keys":[...]}.
using DeliveredOrdering = KeyOrdering<Unordered>;

template <class Unit>
void append_debug(std::string& out, const KeyOrdering<Unit>& ordering) {
  if (const OrderKeys* keys = ordering.by_keys()) {
    append_debug_tuple(out, "ByKeys", *keys);
  } else {
    out += Unit::kDebug;
  }
}

template <class Unit>
void write_canonical(CanonicalSink& sink, const KeyOrdering<Unit>& ordering) {
  if (const OrderKeys* keys = ordering.by_keys()) {
    write_tagged_variant(sink, "by_keys", *keys);
  } else {
    write_unit_variant(sink, Unit::kCanonical);
  }
}

// Bounds on the number of rows; when `upper` is present, lower <= upper.
struct CardinalityBounds {
  std::uint64_t lower = 0;
  std::optional<std::uint64_t> upper;
  friend bool operator==(const CardinalityBounds&, const CardinalityBounds&) = default;
};
void append_debug(std::string& out, const CardinalityBounds& bounds);
// {"lower":0,"upper":null}
void write_canonical(CanonicalSink& sink, const CardinalityBounds& bounds);

struct DeliveredProperties {
  std::optional<ElementKind> element;  // absent when rows are not graph elements
  DeliveredOrdering ordering;
  CardinalityBounds cardinality;
  MaterializationKind materialization = MaterializationKind::Streaming;
  EffectKind effect = EffectKind::Pure;
  KeyLocality key_locality = KeyLocality::Unknown;
  friend bool operator==(const DeliveredProperties&, const DeliveredProperties&) = default;
};
void append_debug(std::string& out, const DeliveredProperties& delivered);
void write_canonical(CanonicalSink& sink, const DeliveredProperties& delivered);

// The default requirement (no element kind, ordering Any) is satisfied by
// every alternative.
struct RequiredProperties {
  std::optional<ElementKind> element;  // absent: any kind, or none
  RequiredOrdering ordering;
  friend bool operator==(const RequiredProperties&, const RequiredProperties&) = default;
};
void append_debug(std::string& out, const RequiredProperties& required);

// D satisfies R when R names no element or D delivers that element, and R
// needs no order or D's keys start with R's keys (same names and directions).
bool satisfies(const DeliveredProperties& delivered, const RequiredProperties& required);

// A count of at least 1.
class PositiveUsize {
 public:
  static std::optional<PositiveUsize> try_new(std::uint64_t value);
  std::uint64_t value() const { return value_; }
  friend auto operator<=>(const PositiveUsize&, const PositiveUsize&) = default;

 private:
  explicit PositiveUsize(std::uint64_t value) : value_(value) {}
  std::uint64_t value_;
};
void append_debug(std::string& out, const PositiveUsize& count);
void write_canonical(CanonicalSink& sink, const PositiveUsize& count);

}  // namespace quarn::planner
