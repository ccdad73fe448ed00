// The words planner messages use to name operations, fields and what was
// expected: plain enumerations whose display text is the request's word.
#pragma once

#include <cstdint>
#include <string_view>

#include "ast/enums.h"

namespace quarn::planner {

enum class ProjectionOp : std::uint8_t { Coalesce, Project, ProjectBindings, Values };
enum class SubTraversalOp : std::uint8_t { Source, ProjectBindings };
enum class ReadOnlyWriteOp : std::uint8_t { Bind, ProjectBindings };
enum class RepeatCountField : std::uint8_t { MaxDepth, Times };
enum class InitialBatchCondition : std::uint8_t { PrevNotEmpty };
enum class ShortestPathCountField : std::uint8_t { MaxDepth };
enum class BatchOp : std::uint8_t { Batch, Foreach };
enum class BranchOp : std::uint8_t { Coalesce, Union };
enum class AfterBindOp : std::uint8_t {
  Choose,
  EdgeHas,
  EdgeHasLabel,
  EdgeProperties,
  Id,
  Label,
  OrderBy,
  Project,
  Repeat,
  ValueMap,
  Values,
};

// Expected forms, shown after "must be".
enum class SearchTenantValueExpected : std::uint8_t { NonNullPropertyInput };
enum class SearchLimitExpected : std::uint8_t { PositiveInteger };
enum class SearchQueryInputExpected : std::uint8_t { NonEmptyFiniteF32Array, NonEmptyString };
enum class StreamBoundExpected : std::uint8_t { NonNegativeInteger };

std::string_view display_string(ProjectionOp op);
std::string_view display_string(SubTraversalOp op);
std::string_view display_string(ReadOnlyWriteOp op);
std::string_view display_string(RepeatCountField field);
std::string_view display_string(InitialBatchCondition condition);
std::string_view display_string(ShortestPathCountField field);
std::string_view display_string(BatchOp op);
std::string_view display_string(BranchOp op);
std::string_view display_string(AfterBindOp op);
std::string_view display_string(SearchTenantValueExpected expected);
std::string_view display_string(SearchLimitExpected expected);
std::string_view display_string(SearchQueryInputExpected expected);
std::string_view display_string(StreamBoundExpected expected);

// Debug name of a repeat step's emit behaviour: "None", "Before", "After", "All".
std::string_view debug_name(ast::EmitBehavior emit);

}  // namespace quarn::planner
