#include "db/execution/mutation_catalogs.h"

#include <string>
#include <utility>
#include <variant>

#include "base/try.h"
#include "db/index_v2/repository/record_reads.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;
using index_v2::catalog::ActiveIndexHandle;
using index_v2::model::IndexRecordV2;
using index_v2::model::IndexState;

// Calls `add` for every building or active record under the scope's
// index-record prefix, in key order, after the checks every row passes.
template <class Add>
std::expected<void, QuarnDbError> for_each_live_record(const voreldb::DbTransaction& tx, const DataScope& scope,
                                                       const index_v2::repository::ScannedRecordCorruption& corruption,
                                                       Add&& add) {
  const base::Bytes prefix = index_v2::repository::index_record_prefix(scope);
  auto rows = tx.scan_prefix(prefix.view());
  if (!rows) return std::unexpected(QuarnDbError(std::move(rows).error()));
  for (;;) {
    auto row = rows->next();
    if (!row) return std::unexpected(QuarnDbError(std::move(row).error()));
    if (!*row) return {};
    const IndexRecordV2 record = QUARN_TRY(
        index_v2::repository::decode_scanned_record(scope, (*row)->key.view(), (*row)->value.view(), corruption));
    const bool building = std::holds_alternative<IndexState::Building>(record.state().variant());
    const bool active = std::holds_alternative<IndexState::Active>(record.state().variant());
    if (building || active) QUARN_TRY(add(record, active));
  }
}

// The generation a building or active record serves.
index_v2::model::IndexGenerationId generation_of(const IndexRecordV2& record) {
  return record.state().physical()->generation();
}

std::expected<ActiveIndexHandle, QuarnDbError> project_handle(const DataScope& scope, const IndexRecordV2& record,
                                                              std::string_view corruption) {
  auto handle = ActiveIndexHandle::try_from_record(scope, record);
  if (!handle) return std::unexpected(QuarnDbError::index_catalog_corruption(std::string(corruption)));
  return std::move(*handle);
}

}  // namespace

std::expected<VectorMutationSet, QuarnDbError> load_vector_mutation_set(const voreldb::DbTransaction& tx,
                                                                        const DataScope& scope) {
  VectorMutationSet set;
  QUARN_TRY(for_each_live_record(
      tx, scope,
      {"vector mutation catalog prefix yielded another key kind", "vector mutation catalog key/value identity mismatch"},
      [&](const IndexRecordV2& record, bool active) -> std::expected<void, QuarnDbError> {
        const auto* definition = record.definition().vector();
        if (definition == nullptr) return {};
        std::optional<ActiveIndexHandle> handle;
        if (active) handle = QUARN_TRY(project_handle(scope, record, "active vector record did not project a handle"));
        set.targets.push_back({*definition, record.index_id(), generation_of(record), std::move(handle)});
        return {};
      }));
  return set;
}

std::expected<SecondaryMutationSet, QuarnDbError> load_secondary_mutation_set(const voreldb::DbTransaction& tx,
                                                                              const DataScope& scope) {
  SecondaryMutationSet set;
  QUARN_TRY(for_each_live_record(tx, scope,
                                 {"secondary mutation catalog prefix yielded another key kind",
                                  "secondary mutation catalog key/value identity mismatch"},
                                 [&](const IndexRecordV2& record, bool active) -> std::expected<void, QuarnDbError> {
                                   const auto* definition = record.definition().secondary();
                                   if (definition == nullptr) return {};
                                   set.targets.push_back(
                                       {*definition, record.index_id(), generation_of(record), !active});
                                   return {};
                                 }));
  return set;
}

std::expected<TextMutationSet, QuarnDbError> load_text_mutation_set(const voreldb::DbTransaction& tx,
                                                                    const DataScope& scope) {
  TextMutationSet set;
  QUARN_TRY(for_each_live_record(
      tx, scope,
      {"text mutation catalog prefix yielded another key kind", "text mutation catalog key/value identity mismatch"},
      [&](const IndexRecordV2& record, bool active) -> std::expected<void, QuarnDbError> {
        const auto* definition = record.definition().text();
        if (definition == nullptr) return {};
        if (active) {
          ActiveIndexHandle handle = QUARN_TRY(project_handle(scope, record, "active text record did not project a handle"));
          set.active_handles.push_back(std::move(handle));
        } else {
          set.targets.push_back({*definition, record.index_id(), generation_of(record)});
        }
        return {};
      }));
  return set;
}

}  // namespace quarn::db::execution
