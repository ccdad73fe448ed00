// The query service's error: what goes wrong between the request bytes and
// the response bytes, outside the database proper.
//
// It leaves the service as a `QuarnDbError`: `Db` passes its database error
// through unchanged; every other variant becomes a query error carrying
// this error's display text ("Query error: invalid request: ...").
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "db/error.h"
#include "planner/error/planner_error.h"

namespace quarn::db {

class [[nodiscard]] QueryServiceError {
 public:
  // Variants, in their fixed order.
  enum class Kind : std::uint8_t {
    InvalidRequest,
    Planner,
    Db,
    ValueSerialization,
    ResponseSerialization
  };

  static QueryServiceError invalid_request(std::string message) {
    return QueryServiceError(Kind::InvalidRequest, std::move(message));
  }
  static QueryServiceError planner(planner::PlannerError error) {
    return QueryServiceError(Kind::Planner, std::move(error));
  }
  static QueryServiceError db(QuarnDbError error) {
    return QueryServiceError(Kind::Db, std::move(error));
  }
  // `message` is the JSON value model's error text.
  static QueryServiceError value_serialization(std::string message) {
    return QueryServiceError(Kind::ValueSerialization, std::move(message));
  }
  // `message` is the JSON writer's error text.
  static QueryServiceError response_serialization(std::string message) {
    return QueryServiceError(Kind::ResponseSerialization, std::move(message));
  }

  Kind kind() const { return kind_; }
  // E.g. "invalid request: parameter name must not be empty",
  // "db error: Database is closed".
  std::string to_string() const;
  // The database error the service reports.
  QuarnDbError into_db_error() &&;

 private:
  using Detail = std::variant<std::string, planner::PlannerError, QuarnDbError>;
  QueryServiceError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  Detail detail_;
};

}  // namespace quarn::db
