// Typed puts and deletes of a vector index's rows, staged in one measured
// write transaction, and the reads write paths make inside it.
//
// Tokens from scans and from the keyspace are checked against the writer's
// keyspace before anything is staged or read; a failed check stages
// nothing. Token deletes remove the exact key bytes the token carries.
//
// Thread-safety: holds borrowed references only; used by the one thread
// that drives its transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "db/error.h"
#include "db/search/vector/metadata.h"
#include "db/search/vector/row_keyspace.h"
#include "db/search/vector/row_reader.h"
#include "db/search/vector/row_scans.h"
#include "db/search/vector/write_transaction.h"

namespace quarn::db::search::vector {

class VectorWriteRows {
 public:
  // Both must outlive the writer.
  VectorWriteRows(const MeasuredVectorTransaction& tx, const VectorRowKeyspace& keyspace)
      : tx_(&tx), keyspace_(&keyspace) {}

  // ---- Puts ----
  std::expected<void, QuarnDbError> put_metadata(const VectorIndexMetadata& metadata) const;
  std::expected<void, QuarnDbError> put_upper_vector(std::uint64_t node, base::Bytes item) const;
  // Ids stored in the order given.
  std::expected<void, QuarnDbError> put_upper_neighbors(std::uint16_t layer, std::uint64_t node,
                                                        std::span<const std::uint64_t> ids) const;
  // Ids stored ascending without repeats; a strictly ascending list is used
  // as it is.
  std::expected<void, QuarnDbError> put_layer0_neighbors(std::uint64_t node,
                                                         std::span<const std::uint64_t> ids) const;
  std::expected<void, QuarnDbError> put_canonical_vector(const CanonicalVectorRowKey& token, base::Bytes item) const;
  // The candidate row, then (only if that was staged) the node row.
  std::expected<void, QuarnDbError> put_entry_candidate(std::uint64_t node, std::uint16_t layer) const;
  std::expected<void, QuarnDbError> put_reverse_locator(std::uint64_t target, std::uint16_t layer,
                                                        std::uint64_t source) const;

  // ---- Deletes by parts ----
  std::expected<void, QuarnDbError> delete_simhash(std::uint64_t node) const;
  std::expected<void, QuarnDbError> delete_upper_vector(std::uint64_t node) const;
  std::expected<void, QuarnDbError> delete_upper_neighbors(std::uint16_t layer, std::uint64_t node) const;
  std::expected<void, QuarnDbError> delete_layer0_neighbors(std::uint64_t node) const;
  std::expected<void, QuarnDbError> delete_entry_candidate_node(std::uint64_t node) const;
  std::expected<void, QuarnDbError> delete_entry_candidate_sorted(std::uint64_t node, std::uint16_t layer) const;
  std::expected<void, QuarnDbError> delete_reverse_locator(std::uint64_t target, std::uint16_t layer,
                                                           std::uint64_t source) const;

  // ---- Deletes by token ----
  std::expected<void, QuarnDbError> delete_canonical_vector(const CanonicalVectorRowKey& token) const;
  std::expected<void, QuarnDbError> delete_scanned_entry_candidate(const EntryCandidateScanToken& token) const;
  std::expected<void, QuarnDbError> delete_cleanup_row(const VectorCleanupRow& row) const;
  // Every collected key in order; stops at the first failure.
  std::expected<void, QuarnDbError> delete_reverse_sources(const ReverseSourcesForTarget& sources) const;

  // ---- Reads inside the transaction ----
  // A row of any value, the empty one included.
  std::expected<bool, QuarnDbError> metadata_exists() const;
  std::expected<EntryCandidateScan, QuarnDbError> entry_candidates() const { return rows().entry_candidates(); }
  std::expected<std::vector<std::optional<std::vector<std::uint64_t>>>, QuarnDbError> layer0_neighbor_rows(
      std::span<const std::uint64_t> nodes) const {
    return rows().layer0_neighbor_rows(nodes);
  }
  std::expected<EntryCandidateLayer, QuarnDbError> entry_candidate_layer(std::uint64_t node) const {
    return rows().entry_candidate_layer(node);
  }
  std::expected<ReverseSourcesForTarget, QuarnDbError> reverse_sources_for_target(std::uint64_t target) const {
    return rows().reverse_sources_for_target(target);
  }

 private:
  VectorRows<MeasuredVectorTransaction> rows() const { return {*tx_, *keyspace_}; }
  std::expected<void, QuarnDbError> put(const encoding::v1::VectorKey& form, base::Bytes value) const;
  std::expected<void, QuarnDbError> remove(const encoding::v1::VectorKey& form) const;
  std::expected<void, QuarnDbError> remove_key(base::ByteView key) const;

  const MeasuredVectorTransaction* tx_;
  const VectorRowKeyspace* keyspace_;
};

}  // namespace quarn::db::search::vector
