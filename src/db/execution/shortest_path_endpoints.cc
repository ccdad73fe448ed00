// The endpoints of a shortest-path step: each resolves to at most one
// existing node, or fails with a query error that names the endpoint.
#include <fmt/format.h>

#include <utility>

#include "base/overloaded.h"
#include "base/try.h"
#include "db/execution/access.h"
#include "db/execution/execution_context.h"

namespace quarn::db::execution {

std::expected<bool, QuarnDbError> ExecutionContext::node_exists(std::uint64_t node) const {
  const auto row = QUARN_TRY(get_raw(storage_key(encoding::v1::NodePropertyKey{node}).view()));
  return row.has_value();
}

std::expected<std::optional<std::uint64_t>, QuarnDbError> ExecutionContext::resolve_shortest_path_endpoint(
    const ast::NodeRef& endpoint, std::string_view name) const {
  using Ref = ast::NodeRef;
  using Ids = std::expected<IdList, QuarnDbError>;
  const IdList ids = QUARN_TRY(std::visit(
      base::Overloaded{
          [&](const Ref::All&) -> Ids {
            return std::unexpected(
                QuarnDbError::query(fmt::format("{} must resolve to exactly one node, got all nodes", name)));
          },
          [&](const Ref::Ids& listed) -> Ids { return listed.ids; },
          [&](const Ref::Var& var) -> Ids {
            const auto variable = planner::NonEmptyString::try_new(var.name);
            if (!variable) {
              return std::unexpected(QuarnDbError::query(fmt::format("{} variable name must not be empty", name)));
            }
            return variable_nodes(*this, *variable);
          },
          [&](const Ref::Param& param) -> Ids {
            const auto parameter = planner::NonEmptyString::try_new(param.name);
            if (!parameter) {
              return std::unexpected(QuarnDbError::query(fmt::format("{} parameter name must not be empty", name)));
            }
            return param_ids(*this, *parameter);
          },
      },
      endpoint.form()));
  if (ids.empty()) return std::optional<std::uint64_t>();
  if (ids.size() > 1) {
    return std::unexpected(QuarnDbError::query(
        fmt::format("{} must resolve to exactly one node, got {} nodes", name, ids.size())));
  }
  const bool exists = QUARN_TRY(node_exists(ids.front()));
  if (!exists) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(ids.front());
}

}  // namespace quarn::db::execution
