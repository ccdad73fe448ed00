// Linked rows of index operations for the outbox tests: a secondary index
// (id 7, generation 3) in each lifecycle state with the operation it
// retains, the raw rows to plant them, and a dump of every stored row to
// prove a refused call left the store as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/index_v2/outbox/link.h"
#include "execution/test_host.h"
#include "index_v2/record_fixtures.h"
#include "voreldb/bytes_range.h"

namespace quarn::db::index_v2::outbox::testing {

using encoding::v1::DataScope;
using operation::IndexOperationExecutionState;
using operation::IndexOperationRecord;
using Rows = std::vector<std::pair<base::Bytes, base::Bytes>>;
namespace op = operation;

inline const DataScope kUnscoped = DataScope::legacy_unscoped();
inline const DataScope kTenant = DataScope::tenant(encoding::v1::TenantId{3, 4});
inline const DataScope kOtherTenant = DataScope::tenant(encoding::v1::TenantId{5, 6});

template <class T, class E>
T value_of(std::expected<T, E> result) {
  if (!result) std::abort();
  return std::move(*result);
}

inline base::Uuid epoch(std::uint8_t fill) {
  base::Uuid::ByteArray bytes;
  bytes.fill(fill);
  bytes[6] = 0x40 | (fill & 0x0F);
  return base::Uuid(bytes);
}

inline op::IndexCursor node_cursor(const DataScope& scope, std::uint64_t node) {
  return value_of(op::IndexCursor::try_new(
      encoding::v1::Key::data(scope, encoding::v1::NodePropertyKey{node}).to_bytes().view()));
}

inline op::IndexOperationProgress scan_progress(const DataScope& scope,
                                                std::optional<std::uint64_t> resume) {
  std::optional<op::IndexCursor> cursor;
  if (resume) cursor = node_cursor(scope, *resume);
  const op::SourceScanProgress scan{node_cursor(scope, 100), std::move(cursor), {}};
  return op::SecondaryBuildProgress{op::SecondaryBuildStage(
      op::Phase<op::SecondaryBuildPhase::Scan, op::SourceScanProgress>{scan})};
}

// The secondary index's definition and the id of the operation it retains.
inline model::ValidatedDynamicIndexDefinition definition() {
  return model::testing::secondary_definition();
}
inline model::IndexOperationId op_id() { return model::testing::operation_id(0x11); }

// A fresh operation of `kind` at record revision `revision`.
inline IndexOperationRecord fresh(const DataScope& scope, op::IndexOperationKind kind,
                                  std::uint64_t revision = 1, std::uint8_t id = 0x11) {
  auto progress = kind == op::IndexOperationKind::Build
                      ? scan_progress(scope, std::nullopt)
                      : op::IndexOperationProgress::drop_start(op::IndexOperationFamily::Secondary);
  return value_of(IndexOperationRecord::try_new(
      model::testing::operation_id(id), model::IndexId(7), definition().identity(),
      model::IndexGenerationId(3), revision, 1, kind, op::IndexOperationFamily::Secondary,
      std::move(progress), 0,
      IndexOperationExecutionState{IndexOperationExecutionState::Queued{}}));
}

inline IndexOperationRecord claimed(const IndexOperationRecord& queued, std::uint8_t fill = 0x21,
                                    std::uint64_t sequence = 1) {
  return value_of(queued.claim(epoch(fill), sequence));
}

inline model::IndexRecordV2 building(std::uint64_t revision = 1) {
  return model::testing::building_record(definition(), 7, revision);
}

inline OperationPointer pointer_of(const DataScope& scope, const IndexOperationRecord& operation) {
  return {scope, operation.index_id(), operation.generation(), operation.operation_revision()};
}

// The three rows of a link; the pointer only when given.
inline Rows link_rows(const DataScope& scope, const model::IndexRecordV2& index,
                      const IndexOperationRecord& operation,
                      std::optional<OperationPointer> pointer) {
  namespace values = encoding::v1::values::index_v2;
  Rows rows = {{scoped_index_key(scope, index), values::encode_index_record(index)},
               {scoped_operation_key(scope, operation.operation_id()),
                values::encode_operation_record(operation)}};
  if (pointer)
    rows.emplace_back(global_operation_key(operation.operation_id()), encode_pointer(*pointer));
  return rows;
}

inline void plant(execution::testing::TestHost& host, const Rows& rows) {
  for (const auto& [key, value] : rows) host.write({{key, value}});
}

// Every committed row, in key order.
inline Rows all_rows(const voreldb::Db& db) {
  Rows rows;
  auto iterator = db.scan(voreldb::BytesRange::unbounded());
  if (!iterator) std::abort();
  for (;;) {
    auto row = iterator->next();
    if (!row) std::abort();
    if (!*row) return rows;
    rows.emplace_back((*row)->key, (*row)->value);
  }
}

}  // namespace quarn::db::index_v2::outbox::testing
