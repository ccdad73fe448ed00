// The index lookups of the interpreter's sources that belong to the managed
// index subsystems: managed equality generations, range indexes, vector and
// text search. The handle installs the real ones once those subsystems are
// in place; until then `DefaultIndexAccess` stands in: no managed equality
// generation is active (the legacy rows answer), and range, vector and text
// lookups fail with the family's "canonical V2 state is not installed"
// error. Plans reach the last three only when the catalog declares such an
// index.
//
// Thread-safety: implementations are safe for concurrent access; one
// instance serves every request of a handle.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "db/encoding/v1/values/id_set.h"
#include "db/error.h"
#include "db/execution/read_view.h"
#include "db/execution/row.h"
#include "db/index_v2/model/identity.h"
#include "planner/catalog/catalog.h"
#include "planner/ir/index.h"
#include "planner/ir/input.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::execution {

class ExecutionContext;

// The store a request reads through: its open write transaction (its own
// writes included) or its pinned read view.
using RequestStore = std::variant<std::reference_wrapper<const voreldb::DbTransaction>,
                                  std::reference_wrapper<const StableRequestReadView>>;

// Runs a storage-generic read on whichever handle `store` holds.
template <class Read>
auto read_in(const RequestStore& store, Read&& read) {
  return std::visit([&](const auto& handle) { return read(handle.get()); }, store);
}

// One hit of a vector search: the element it names and its distance.
struct TypedVectorSearchResult {
  ElementRef element;
  float distance;
  friend bool operator==(const TypedVectorSearchResult&, const TypedVectorSearchResult&) = default;
};

// The k a search asks for: the limit when it is above zero and below k.
std::uint64_t limited_search_k(std::uint64_t k, std::uint64_t limit);

class IndexAccess {
 public:
  virtual ~IndexAccess() = default;

  // The ids of the active managed equality generation of `identity` for a
  // value's index text, read under the request's reader lease; none when no
  // managed generation serves the identity.
  virtual std::expected<std::optional<encoding::v1::IdSet>, QuarnDbError> lookup_managed_equality_in_view(
      ExecutionContext& context, const RequestStore& store, const index_v2::model::IndexIdentity& identity,
      std::string_view value_text) = 0;

  // At most `limit` ids (0: all) of the elements whose property lies in the
  // range, in the order of the range scan.
  virtual std::expected<std::vector<std::uint64_t>, QuarnDbError> node_range_index_ids(
      ExecutionContext& context, const planner::catalog::ScopedPropertyDirectionKey& key,
      const planner::IndexRange& range, std::uint64_t limit) = 0;
  virtual std::expected<std::vector<std::uint64_t>, QuarnDbError> edge_range_index_ids(
      ExecutionContext& context, const planner::catalog::ScopedPropertyDirectionKey& key,
      const planner::IndexRange& range, std::uint64_t limit) = 0;

  // The hits of a vector search in the search's order; k is cut to a
  // non-zero read limit (`limited_search_k`).
  virtual std::expected<std::vector<TypedVectorSearchResult>, QuarnDbError> vector_search_results(
      ExecutionContext& context, const planner::catalog::SearchIndexKey& key, const planner::SearchIndexPlan& index,
      const planner::VectorQueryInputPlan& query_vector, const planner::SearchLimitPlan& k,
      std::uint64_t limit) = 0;

  // The element ids of a text search in ranking order, best hit per
  // element, at most the effective k of them.
  virtual std::expected<std::vector<std::uint64_t>, QuarnDbError> text_search_ids(
      ExecutionContext& context, const planner::catalog::SearchIndexKey& key, const planner::SearchIndexPlan& index,
      const planner::TextQueryInputPlan& query_text, const planner::SearchLimitPlan& k, std::uint64_t limit) = 0;
};

class DefaultIndexAccess final : public IndexAccess {
 public:
  std::expected<std::optional<encoding::v1::IdSet>, QuarnDbError> lookup_managed_equality_in_view(
      ExecutionContext& context, const RequestStore& store, const index_v2::model::IndexIdentity& identity,
      std::string_view value_text) override;
  std::expected<std::vector<std::uint64_t>, QuarnDbError> node_range_index_ids(
      ExecutionContext& context, const planner::catalog::ScopedPropertyDirectionKey& key,
      const planner::IndexRange& range, std::uint64_t limit) override;
  std::expected<std::vector<std::uint64_t>, QuarnDbError> edge_range_index_ids(
      ExecutionContext& context, const planner::catalog::ScopedPropertyDirectionKey& key,
      const planner::IndexRange& range, std::uint64_t limit) override;
  std::expected<std::vector<TypedVectorSearchResult>, QuarnDbError> vector_search_results(
      ExecutionContext& context, const planner::catalog::SearchIndexKey& key, const planner::SearchIndexPlan& index,
      const planner::VectorQueryInputPlan& query_vector, const planner::SearchLimitPlan& k,
      std::uint64_t limit) override;
  std::expected<std::vector<std::uint64_t>, QuarnDbError> text_search_ids(
      ExecutionContext& context, const planner::catalog::SearchIndexKey& key, const planner::SearchIndexPlan& index,
      const planner::TextQueryInputPlan& query_text, const planner::SearchLimitPlan& k,
      std::uint64_t limit) override;
};

}  // namespace quarn::db::execution
