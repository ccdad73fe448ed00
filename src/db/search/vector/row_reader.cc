#include "db/search/vector/row_reader.h"

#include <algorithm>

#include "db/encoding/v1/values/vector_values.h"

namespace quarn::db::search::vector {

namespace v1 = encoding::v1;

std::expected<std::vector<std::uint64_t>, QuarnDbError> layer0_ids_of(base::ByteView value) {
  auto row = v1::decode_layer0_neighbors_and_simhash(value);
  if (!row) return std::unexpected(QuarnDbError(std::move(row).error()));
  return std::move(row->ids);
}

SimHashRow simhash_row_of(const std::optional<base::Bytes>& value) {
  if (!value) return SimHashRow::no_row();
  const auto simhash = v1::decode_simhash(value->view());
  return simhash ? SimHashRow::of(*simhash) : SimHashRow::invalid();
}

EntryCandidateLayer entry_candidate_layer_of(const std::optional<base::Bytes>& value) {
  if (!value) return EntryCandidateLayer::no_row();
  const auto layer = v1::decode_entry_candidate_layer(value->view());
  return layer ? EntryCandidateLayer::of(*layer) : EntryCandidateLayer::invalid();
}

std::expected<VectorIndexMetadata, QuarnDbError> checked_metadata(const VectorRowKeyspace& keyspace,
                                                                  base::ByteView value) {
  auto metadata = decode_metadata(value);
  if (!metadata) {
    return std::unexpected(QuarnDbError(v1::EncodingError::property_serialization(std::move(metadata).error())));
  }
  const auto state = metadata->validated_state();
  if (!state) return std::unexpected(state.error().to_db_error());
  if (metadata->config.name != keyspace.index_name()) {
    return std::unexpected(QuarnDbError::configuration("Vector index id collision: requested '" +
                                                       keyspace.index_name() + "', stored '" +
                                                       metadata->config.name + "'"));
  }
  return std::move(*metadata);
}

}  // namespace quarn::db::search::vector
