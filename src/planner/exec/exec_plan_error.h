// The error of the executable-plan subsystem, and the small values it names.
//
// Thread-safety: plain values.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "planner/display.h"
#include "planner/ir/contracts.h"
#include "planner/properties/properties.h"

namespace quarn::planner {

// The name of an executable step: never 0, unique within one step graph.
class ExecStepId {
 public:
  static constexpr std::optional<ExecStepId> try_new(std::uint64_t value) {
    if (value == 0) return std::nullopt;
    return ExecStepId(value);
  }
  static constexpr ExecStepId first() { return ExecStepId(1); }
  // The following id, or nothing after the largest one.
  constexpr std::optional<ExecStepId> next() const {
    if (value_ == UINT64_MAX) return std::nullopt;
    return ExecStepId(value_ + 1);
  }
  constexpr std::uint64_t value() const { return value_; }
  friend constexpr auto operator<=>(ExecStepId, ExecStepId) = default;

 private:
  constexpr explicit ExecStepId(std::uint64_t value) : value_(value) {}
  std::uint64_t value_;
};
void append_debug(std::string& out, ExecStepId id);
void write_canonical(CanonicalSink& sink, ExecStepId id);

// The key-value keyspaces the planner reads.
enum class ElementKeyspace : std::uint8_t { NodeProperty, EdgeEndpoints };
std::string_view display_string(ElementKeyspace keyspace);  // "node_property", "edge_endpoints"
std::string_view debug_name(ElementKeyspace keyspace);      // "NodeProperty", "EdgeEndpoints"
void write_canonical(CanonicalSink& sink, ElementKeyspace keyspace);
void append_debug(std::string& out, ElementKeyspace keyspace);

class ExecPlanError {
 public:
  struct EmptyMultiGet {};
  struct KeyspaceMismatch {
    ElementKeyspace expected;
    ElementKeyspace actual;
  };
  struct BatchTooLarge {
    std::uint64_t keys;
    std::uint64_t max;
  };
  struct RepeatedOriginalPosition {
    std::uint64_t position;
  };
  struct UnsupportedAccessLeaf {
    ElementKind element;
  };
  struct DuplicateStepId {
    ExecStepId id;
  };
  struct MissingRoot {
    ExecStepId root;
  };
  struct MissingDependency {
    ExecStepId step;
    ExecStepId dependency;
  };
  struct SelfDependency {
    ExecStepId step;
  };
  struct DependencyCycle {
    ExecStepId step;
  };
  struct UnreachableStep {
    ExecStepId step;
    ExecStepId root;
  };
  struct StepIdSpaceExhausted {};
  struct ParallelTooFewDependencies {
    ExecStepId step;
    std::uint64_t count;
  };
  struct ConditionOnNonDependency {
    ExecStepId step;
    ExecStepId condition;
  };
  struct EmptyStage {
    std::uint64_t ready;
  };
  struct OrderIncomplete {
    std::uint64_t emitted;
    std::uint64_t expected;
  };
  struct UnsupportedSelectedAlternative {
    NonEmptyString reason;
  };
  using Form = std::variant<EmptyMultiGet, KeyspaceMismatch, BatchTooLarge, RepeatedOriginalPosition,
                            UnsupportedAccessLeaf, DuplicateStepId, MissingRoot, MissingDependency,
                            SelfDependency, DependencyCycle, UnreachableStep, StepIdSpaceExhausted,
                            ParallelTooFewDependencies, ConditionOnNonDependency, EmptyStage, OrderIncomplete,
                            UnsupportedSelectedAlternative>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  ExecPlanError(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  std::string message() const;

 private:
  Form form_;
};
inline std::string display_string(const ExecPlanError& error) { return error.message(); }

}  // namespace quarn::planner

template <>
struct fmt::formatter<quarn::planner::ElementKeyspace> : quarn::planner::DisplayFormatter<quarn::planner::ElementKeyspace> {};
template <>
struct fmt::formatter<quarn::planner::ExecPlanError> : quarn::planner::DisplayFormatter<quarn::planner::ExecPlanError> {};
