#include "db/query_service_error.h"

namespace quarn::db {

std::string QueryServiceError::to_string() const {
  switch (kind_) {
    case Kind::InvalidRequest:
      return "invalid request: " + std::get<std::string>(detail_);
    case Kind::Planner:
      return "planner error: " + std::get<planner::PlannerError>(detail_).message();
    case Kind::Db:
      return "db error: " + std::get<QuarnDbError>(detail_).to_string();
    case Kind::ValueSerialization:
    case Kind::ResponseSerialization:
      return "json serialization error: " + std::get<std::string>(detail_);
  }
  return "unknown query service error";
}

QuarnDbError QueryServiceError::into_db_error() && {
  if (kind_ == Kind::Db) return std::get<QuarnDbError>(std::move(detail_));
  return QuarnDbError::query(to_string());
}

}  // namespace quarn::db
