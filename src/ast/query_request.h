// QueryRequest: one query as the host sends it.
//
// Reading decides shape and types only: the request type is not compared
// with the batch alternative, parameter names are not checked, and values
// are not compared with declared types; the query service and the planner
// judge those afterwards.
//
// Thread-safety: thread-compatible; built once by the reader, then only read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ast/batch.h"
#include "ast/query_value.h"

namespace quarn::ast {

enum class QueryRequestType : std::uint8_t { Read, Write };

struct QueryRequest {
  QueryRequestType request_type = QueryRequestType::Read;
  std::optional<std::string> query_name;
  BatchQuery query;
  std::optional<std::map<std::string, QueryValue>> parameters;
  std::optional<std::map<std::string, QueryParamType>> parameter_types;
};

}  // namespace quarn::ast
