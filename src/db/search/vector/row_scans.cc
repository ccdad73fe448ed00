#include "db/search/vector/row_scans.h"

#include <algorithm>
#include <string>

namespace quarn::db::search::vector {

namespace v1 = encoding::v1;

std::expected<std::optional<EntryCandidateScanToken>, QuarnDbError> entry_candidate_of(
    const VectorRowKeyspace& keyspace, const base::Bytes& key) {
  auto body = keyspace.strip_physical_key(key.view());
  if (!body) return std::unexpected(std::move(body).error());
  const auto parsed = v1::VectorKey::parse_from_slice(*body);
  if (!parsed) return std::nullopt;
  const auto* candidate = std::get_if<v1::VectorEntryCandidateKey>(&parsed->get());
  if (candidate == nullptr) return std::nullopt;
  return EntryCandidateScanToken{&keyspace, key, candidate->node_id, candidate->layer};
}

std::expected<VectorCleanupRow, QuarnDbError> cleanup_row_of(const VectorRowKeyspace& keyspace,
                                                             VectorStorageLane lane, const voreldb::KeyValue& row) {
  auto body = keyspace.strip_physical_key(row.key.view());
  if (!body) return std::unexpected(std::move(body).error());
  auto parsed = v1::VectorKey::parse_from_slice(*body);
  if (!parsed) return std::unexpected(QuarnDbError(std::move(parsed).error()));
  if (index_id_of(*parsed) != keyspace.index_id() || lane_of(*parsed) != lane) {
    return std::unexpected(QuarnDbError::storage_invariant_violated(std::string(kCleanupEscapedLane)));
  }
  std::uint64_t input_bytes = 0;
  if (__builtin_add_overflow(static_cast<std::uint64_t>(row.key.size()), static_cast<std::uint64_t>(row.value.size()),
                             &input_bytes)) {
    return std::unexpected(
        QuarnDbError::storage_invariant_violated("vector cleanup input measurement overflowed u64"));
  }
  return VectorCleanupRow{keyspace, row.key, input_bytes};
}

std::span<const std::uint64_t> ReverseSourcesForTarget::sources_at(std::uint16_t layer) const {
  const auto found = sources_.find(layer);
  if (found == sources_.end()) return {};
  return found->second;
}

std::expected<void, QuarnDbError> ReverseSourcesForTarget::add(const base::Bytes& key) {
  keys_.push_back(key);
  auto body = keyspace_.strip_physical_key(key.view());
  if (!body) return std::unexpected(std::move(body).error());
  const auto parsed = v1::VectorKey::parse_from_slice(*body);
  if (!parsed) return {};
  const auto* edge = std::get_if<v1::VectorReverseEdgeKey>(&parsed->get());
  if (edge == nullptr || edge->target != target_) return {};
  auto& sources = sources_[edge->layer];
  const auto at = std::lower_bound(sources.begin(), sources.end(), edge->source);
  if (at == sources.end() || *at != edge->source) sources.insert(at, edge->source);
  return {};
}

}  // namespace quarn::db::search::vector
