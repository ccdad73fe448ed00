#include "planner/properties/properties.h"

#include <array>

namespace quarn::planner {
namespace {

template <class E, std::size_t N>
std::string_view name_of(E value, const std::array<std::string_view, N>& names) {
  return names[static_cast<std::size_t>(value)];
}

constexpr std::array<std::string_view, 2> kElementCanonical = {"node", "edge"};
constexpr std::array<std::string_view, 2> kElementDebug = {"Node", "Edge"};
constexpr std::array<std::string_view, 2> kMaterializationCanonical = {"streaming", "materialized"};
constexpr std::array<std::string_view, 2> kMaterializationDebug = {"Streaming", "Materialized"};
constexpr std::array<std::string_view, 2> kEffectCanonical = {"pure", "barrier"};
constexpr std::array<std::string_view, 2> kEffectDebug = {"Pure", "Barrier"};
constexpr std::array<std::string_view, 3> kLocalityCanonical = {"unknown", "close", "sparse"};
constexpr std::array<std::string_view, 3> kLocalityDebug = {"Unknown", "Close", "Sparse"};

}  // namespace

std::string_view canonical_name(ElementKind kind) { return name_of(kind, kElementCanonical); }
std::string_view canonical_name(MaterializationKind kind) { return name_of(kind, kMaterializationCanonical); }
std::string_view canonical_name(EffectKind kind) { return name_of(kind, kEffectCanonical); }
std::string_view canonical_name(KeyLocality locality) { return name_of(locality, kLocalityCanonical); }
std::string_view debug_name(ElementKind kind) { return name_of(kind, kElementDebug); }
std::string_view debug_name(MaterializationKind kind) { return name_of(kind, kMaterializationDebug); }
std::string_view debug_name(EffectKind kind) { return name_of(kind, kEffectDebug); }
std::string_view debug_name(KeyLocality locality) { return name_of(locality, kLocalityDebug); }

void write_canonical(CanonicalSink& sink, ElementKind kind) { write_unit_variant(sink, canonical_name(kind)); }
void write_canonical(CanonicalSink& sink, MaterializationKind kind) { write_unit_variant(sink, canonical_name(kind)); }
void write_canonical(CanonicalSink& sink, EffectKind kind) { write_unit_variant(sink, canonical_name(kind)); }
void write_canonical(CanonicalSink& sink, KeyLocality locality) { write_unit_variant(sink, canonical_name(locality)); }
void append_debug(std::string& out, ElementKind kind) { out += debug_name(kind); }
void append_debug(std::string& out, MaterializationKind kind) { out += debug_name(kind); }
void append_debug(std::string& out, EffectKind kind) { out += debug_name(kind); }
void append_debug(std::string& out, KeyLocality locality) { out += debug_name(locality); }

void append_debug(std::string& out, const CardinalityBounds& bounds) {
  DebugRecord(out, "CardinalityBounds").field("lower", bounds.lower).field("upper", bounds.upper);
}

void write_canonical(CanonicalSink& sink, const CardinalityBounds& bounds) {
  CanonicalRecord(sink).member("lower", bounds.lower).member("upper", bounds.upper);
}

void append_debug(std::string& out, const DeliveredProperties& delivered) {
  DebugRecord(out, "DeliveredProperties")
      .field("element", delivered.element)
      .field("ordering", delivered.ordering)
      .field("cardinality", delivered.cardinality)
      .field("materialization", delivered.materialization)
      .field("effect", delivered.effect)
      .field("key_locality", delivered.key_locality);
}

void write_canonical(CanonicalSink& sink, const DeliveredProperties& delivered) {
  CanonicalRecord(sink)
      .member("element", delivered.element)
      .member("ordering", delivered.ordering)
      .member("cardinality", delivered.cardinality)
      .member("materialization", delivered.materialization)
      .member("effect", delivered.effect)
      .member("key_locality", delivered.key_locality);
}

void append_debug(std::string& out, const RequiredProperties& required) {
  DebugRecord(out, "RequiredProperties").field("element", required.element).field("ordering", required.ordering);
}

bool satisfies(const DeliveredProperties& delivered, const RequiredProperties& required) {
  if (required.element && delivered.element != required.element) return false;
  const OrderKeys* needed = required.ordering.by_keys();
  if (needed == nullptr) return true;
  const OrderKeys* given = delivered.ordering.by_keys();
  if (given == nullptr || given->keys().size() < needed->keys().size()) return false;
  for (std::size_t i = 0; i < needed->keys().size(); ++i) {
    if (!(given->keys()[i] == needed->keys()[i])) return false;
  }
  return true;
}

std::optional<PositiveUsize> PositiveUsize::try_new(std::uint64_t value) {
  if (value == 0) return std::nullopt;
  return PositiveUsize(value);
}

void append_debug(std::string& out, const PositiveUsize& count) { append_debug_tuple(out, "PositiveUsize", count.value()); }

void write_canonical(CanonicalSink& sink, const PositiveUsize& count) { ast::write_canonical_u64(sink, count.value()); }

}  // namespace quarn::planner
