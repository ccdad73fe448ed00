// Validated numbers of the vector index: parameter errors, node degrees,
// unit-interval ratios, distance scores, candidates and search parameters.
// Code that holds one of these types does not check the value again.
//
// Thread-safety: plain values.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.h"

namespace quarn::db::search::vector {

// The error of every parameter check. `parameter` is a static text naming
// the checked quantity ("result count", "layer-0 connections", ...).
class [[nodiscard]] VectorParameterError {
 public:
  // Variants, in their fixed order.
  enum class Kind : std::uint8_t {
    Zero,
    BelowMinimum,
    AboveMaximum,
    ArithmeticOverflow,
    NonFinite,
    NotPositive,
    OutsideOpenUnitInterval,
    OutsideClosedUnitInterval,
    NegativeDistanceScore,
  };

  static VectorParameterError zero(std::string_view parameter) { return {Kind::Zero, parameter}; }
  static VectorParameterError below_minimum(std::string_view parameter, std::uint64_t minimum,
                                            std::uint64_t actual) {
    return {Kind::BelowMinimum, parameter, minimum, actual};
  }
  static VectorParameterError above_maximum(std::string_view parameter, std::uint64_t maximum,
                                            std::uint64_t actual) {
    return {Kind::AboveMaximum, parameter, maximum, actual};
  }
  static VectorParameterError arithmetic_overflow(std::string_view parameter) {
    return {Kind::ArithmeticOverflow, parameter};
  }
  static VectorParameterError non_finite(std::string_view parameter) {
    return {Kind::NonFinite, parameter};
  }
  static VectorParameterError not_positive(std::string_view parameter) {
    return {Kind::NotPositive, parameter};
  }
  static VectorParameterError outside_open_unit_interval(std::string_view parameter) {
    return {Kind::OutsideOpenUnitInterval, parameter};
  }
  static VectorParameterError outside_closed_unit_interval(std::string_view parameter) {
    return {Kind::OutsideClosedUnitInterval, parameter};
  }
  static VectorParameterError negative_distance_score() {
    return {Kind::NegativeDistanceScore, {}};
  }

  Kind kind() const { return kind_; }
  std::string_view parameter() const { return parameter_; }
  // The minimum of BelowMinimum, the maximum of AboveMaximum.
  std::uint64_t bound() const { return bound_; }
  std::uint64_t actual() const { return actual_; }

  // E.g. "layer-0 connections must be at least 16, got 8".
  std::string to_string() const;
  // E.g. BelowMinimum { parameter: "layer-0 connections", minimum: 16, actual: 8 }.
  std::string debug() const;

  friend bool operator==(const VectorParameterError&, const VectorParameterError&) = default;

 private:
  VectorParameterError(Kind kind, std::string_view parameter, std::uint64_t bound = 0,
                       std::uint64_t actual = 0)
      : kind_(kind), parameter_(parameter), bound_(bound), actual_(actual) {}

  Kind kind_;
  std::string_view parameter_;
  std::uint64_t bound_;
  std::uint64_t actual_;
};

// A node degree (m or m0), never zero.
class Connections {
 public:
  // Zero fails with `Zero` naming `parameter` ("connections" for m,
  // "layer-0 connections" for m0).
  static std::expected<Connections, VectorParameterError> try_new(std::uint64_t value,
                                                                  std::string_view parameter);

  std::uint64_t value() const { return value_; }
  // Twice the degree; 2^63 or more fails with ArithmeticOverflow for
  // "layer-0 connections".
  std::expected<std::uint64_t, VectorParameterError> checked_double() const;

 private:
  explicit Connections(std::uint64_t value) : value_(value) {}
  std::uint64_t value_;
};

// An f32 in [0, 1], finite, never negative zero.
class UnitInterval {
 public:
  static std::expected<UnitInterval, VectorParameterError> try_new(float value);
  float value() const { return value_; }
  friend bool operator==(UnitInterval, UnitInterval) = default;

 private:
  explicit UnitInterval(float value) : value_(value) {}
  float value_;
};

// A distance known to be finite and not negative (negative zero stored as
// +0.0), so comparison is a total order.
class DistanceScore {
 public:
  static std::expected<DistanceScore, VectorParameterError> try_new(float value);
  float value() const { return value_; }
  std::strong_ordering cmp(DistanceScore other) const;
  friend std::strong_ordering operator<=>(DistanceScore a, DistanceScore b) { return a.cmp(b); }
  friend bool operator==(DistanceScore a, DistanceScore b) { return a.value_ == b.value_; }

 private:
  explicit DistanceScore(float value) : value_(value) {}
  float value_;
};

// A node with its distance to the query or base item; ordered nearest first,
// ties by the smaller node id.
class Candidate {
 public:
  Candidate(std::uint64_t node, DistanceScore distance) : node_(node), distance_(distance) {}
  // Builds a candidate from a metric's output; a non-finite or negative value
  // is the storage invariant error "vector distance kernel emitted an
  // invalid score: {}".
  static std::expected<Candidate, QuarnDbError> try_new(std::uint64_t node, float distance);

  std::uint64_t node() const { return node_; }
  DistanceScore distance() const { return distance_; }

  friend std::strong_ordering operator<=>(const Candidate& a, const Candidate& b) {
    if (const auto by_distance = a.distance_.cmp(b.distance_); by_distance != 0) return by_distance;
    return a.node_ <=> b.node_;
  }
  friend bool operator==(const Candidate& a, const Candidate& b) {
    return a.node_ == b.node_ && a.distance_ == b.distance_;
  }

 private:
  std::uint64_t node_;
  DistanceScore distance_;
};

// SimHash pre-filtering and sampling of the layer-0 search; one stored byte.
enum class Layer0FilterMode : std::uint8_t {
  Fixed = 0,
  Adaptive = 1,
  Off = 2,
};

// The parameters of one nearest-neighbour query.
struct SearchParams {
  std::uint64_t k = 1;
  // Width of the layer-0 candidate beam; never below k.
  std::uint64_t beam_width = 100;
  // Replaces the batch sampling ratio as the base of pre-sampling.
  std::optional<UnitInterval> pre_sampling_override;
  // Replaces the index's sampling ratio.
  std::optional<UnitInterval> sampling_ratio_override;
  // Replaces the index's adaptive failure probability.
  std::optional<float> failure_probability_override;
  Layer0FilterMode filter_mode = Layer0FilterMode::Adaptive;
  // The adaptive bypass block: minimum batch, observation rounds, budget
  // factor (budget = max(bypass_min_batch, beam_width x factor), saturating)
  // and the floor of the rejection ratio.
  std::uint64_t bypass_min_batch = 24;
  std::uint64_t bypass_rounds = 4;
  std::uint64_t bypass_budget_factor = 3;
  float bypass_rejection_floor = 0.12f;

  // k results with a beam of max(k, 100); k = 0 fails with Zero for
  // "result count".
  static std::expected<SearchParams, VectorParameterError> make(std::uint64_t k);
};

}  // namespace quarn::db::search::vector
