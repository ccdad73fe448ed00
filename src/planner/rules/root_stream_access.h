// Rewrites of the access at the bottom of a root stream: an access filter,
// or an access pipeline that begins with a filter, goes through the
// access-filter simplification and then the index rewrite; the stream ops
// after the filter follow the rewritten access in their order.
//
// The index rewrite keeps the filter over the index source, so a filter an
// index answers becomes a pipeline [index access, filter, rest...]; only a
// simplification that drops the filter yields a plain path.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "planner/catalog/catalog.h"
#include "planner/logical/logical_expr.h"

namespace quarn::planner::rules {

// The access stream of a new root stream, or nothing when the stream is
// not an access filter or a pipeline starting with a filter, or when no
// rewrite applies.
std::optional<RootStream> rewrite_root_stream(const RootStream& stream,
                                              const catalog::IndexCatalogSnapshot& catalog,
                                              std::uint64_t max_index_branches);

// One access filter followed by the stream ops `rest`.
std::optional<AccessStream> rewrite_filter(const AccessFilter& filter,
                                           const catalog::IndexCatalogSnapshot& catalog,
                                           std::uint64_t max_index_branches,
                                           std::span<const StreamPipelineOp> rest);

// The access pipeline of the path and the ops; nothing for no ops or ops
// that no access pipeline accepts.
std::optional<AccessStream> access_stream_with_ops(AccessPath path,
                                                   std::vector<StreamPipelineOp> ops);

}  // namespace quarn::planner::rules
