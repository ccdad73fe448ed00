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

// The order a consumer needs: none ("any"), or sorted by the keys.
class RequiredOrdering {
 public:
  struct Any {
    friend bool operator==(const Any&, const Any&) = default;
  };
  using Form = std::variant<Any, OrderKeys>;

  RequiredOrdering(Any any = {}) : form_(any) {}                  // NOLINT: implicit by design
  RequiredOrdering(OrderKeys keys) : form_(std::move(keys)) {}    // NOLINT: implicit by design

  // The keys, or null for Any.
  const OrderKeys* by_keys() const { return std::get_if<OrderKeys>(&form_); }
  friend bool operator==(const RequiredOrdering&, const RequiredOrdering&) = default;

 private:
  Form form_;
};
void append_debug(std::string& out, const RequiredOrdering& ordering);
// "any" or {"by_keys":[...]}
void write_canonical(CanonicalSink& sink, const RequiredOrdering& ordering);

// The order rows come in: "unordered", or sorted by the keys.
class DeliveredOrdering {
 public:
  struct Unordered {
    friend bool operator==(const Unordered&, const Unordered&) = default;
  };
  using Form = std::variant<Unordered, OrderKeys>;

  DeliveredOrdering(Unordered unordered = {}) : form_(unordered) {}  // NOLINT: implicit by design
  DeliveredOrdering(OrderKeys keys) : form_(std::move(keys)) {}      // NOLINT: implicit by design

  const OrderKeys* by_keys() const { return std::get_if<OrderKeys>(&form_); }
  friend bool operator==(const DeliveredOrdering&, const DeliveredOrdering&) = default;

 private:
  Form form_;
};
void append_debug(std::string& out, const DeliveredOrdering& ordering);
// "unordered" or {"by_keys":[...]}
void write_canonical(CanonicalSink& sink, const DeliveredOrdering& ordering);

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
