#include "db/search/vector/parameters.h"

#include <fmt/format.h>

#include <cmath>

#include "base/program_fault.h"
#include "db/encoding/v1/error.h"

namespace quarn::db::search::vector {

std::string VectorParameterError::to_string() const {
  switch (kind_) {
    case Kind::Zero:
      return fmt::format("{} must be non-zero", parameter_);
    case Kind::BelowMinimum:
      return fmt::format("{} must be at least {}, got {}", parameter_, bound_, actual_);
    case Kind::AboveMaximum:
      return fmt::format("{} must be at most {}, got {}", parameter_, bound_, actual_);
    case Kind::ArithmeticOverflow:
      return fmt::format("{} arithmetic overflow", parameter_);
    case Kind::NonFinite:
      return fmt::format("{} must be finite", parameter_);
    case Kind::NotPositive:
      return fmt::format("{} must be positive", parameter_);
    case Kind::OutsideOpenUnitInterval:
      return fmt::format("{} must be greater than zero and less than one", parameter_);
    case Kind::OutsideClosedUnitInterval:
      return fmt::format("{} must be between zero and one inclusive", parameter_);
    case Kind::NegativeDistanceScore:
      return "distance score must be nonnegative";
  }
  return {};
}

std::string VectorParameterError::debug() const {
  const std::string parameter = encoding::v1::debug_quoted(parameter_);
  switch (kind_) {
    case Kind::Zero:
      return fmt::format("Zero {{ parameter: {} }}", parameter);
    case Kind::BelowMinimum:
      return fmt::format("BelowMinimum {{ parameter: {}, minimum: {}, actual: {} }}", parameter,
                         bound_, actual_);
    case Kind::AboveMaximum:
      return fmt::format("AboveMaximum {{ parameter: {}, maximum: {}, actual: {} }}", parameter,
                         bound_, actual_);
    case Kind::ArithmeticOverflow:
      return fmt::format("ArithmeticOverflow {{ parameter: {} }}", parameter);
    case Kind::NonFinite:
      return fmt::format("NonFinite {{ parameter: {} }}", parameter);
    case Kind::NotPositive:
      return fmt::format("NotPositive {{ parameter: {} }}", parameter);
    case Kind::OutsideOpenUnitInterval:
      return fmt::format("OutsideOpenUnitInterval {{ parameter: {} }}", parameter);
    case Kind::OutsideClosedUnitInterval:
      return fmt::format("OutsideClosedUnitInterval {{ parameter: {} }}", parameter);
    case Kind::NegativeDistanceScore:
      return "NegativeDistanceScore";
  }
  return {};
}

std::expected<Connections, VectorParameterError> Connections::try_new(std::uint64_t value,
                                                                      std::string_view parameter) {
  if (value == 0) return std::unexpected(VectorParameterError::zero(parameter));
  return Connections(value);
}

std::expected<std::uint64_t, VectorParameterError> Connections::checked_double() const {
  if (value_ >= (std::uint64_t{1} << 63)) {
    return std::unexpected(VectorParameterError::arithmetic_overflow("layer-0 connections"));
  }
  return 2 * value_;
}

std::expected<UnitInterval, VectorParameterError> UnitInterval::try_new(float value) {
  constexpr std::string_view kParameter = "unit interval";
  if (!std::isfinite(value)) return std::unexpected(VectorParameterError::non_finite(kParameter));
  if (value < 0 || value > 1)
    return std::unexpected(VectorParameterError::outside_closed_unit_interval(kParameter));
  return UnitInterval(value + 0.0f);  // -0.0 + 0.0 is +0.0
}

std::expected<DistanceScore, VectorParameterError> DistanceScore::try_new(float value) {
  if (!std::isfinite(value))
    return std::unexpected(VectorParameterError::non_finite("distance score"));
  if (value < 0) return std::unexpected(VectorParameterError::negative_distance_score());
  return DistanceScore(value + 0.0f);
}

std::strong_ordering DistanceScore::cmp(DistanceScore other) const {
  if (value_ < other.value_) return std::strong_ordering::less;
  if (value_ > other.value_) return std::strong_ordering::greater;
  base::check_invariant(value_ == other.value_, "validated distance scores are finite");
  return std::strong_ordering::equal;
}

std::expected<Candidate, QuarnDbError> Candidate::try_new(std::uint64_t node, float distance) {
  const auto score = DistanceScore::try_new(distance);
  if (!score) {
    return std::unexpected(QuarnDbError::storage_invariant_violated(fmt::format(
        "vector distance kernel emitted an invalid score: {}", score.error().to_string())));
  }
  return Candidate(node, *score);
}

std::expected<SearchParams, VectorParameterError> SearchParams::make(std::uint64_t k) {
  if (k == 0) return std::unexpected(VectorParameterError::zero("result count"));
  SearchParams params;
  params.k = k;
  params.beam_width = k > 100 ? k : 100;
  return params;
}

}  // namespace quarn::db::search::vector
