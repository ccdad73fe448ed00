#include "voreldb/format/sst_index.h"

#include "base/program_fault.h"
#include "voreldb/format/flatbuffer_verify.h"

namespace voreldb {

std::expected<SsTableIndexOwned, VorelDBError> SsTableIndexOwned::create(const quarn::base::Bytes& bytes) {
  quarn::base::Bytes aligned = aligned_flatbuffer(bytes);
  const fbs::SsTableIndex* root =
      QUARN_TRY(verify_flatbuffer_root<fbs::SsTableIndex>(aligned, "SsTableIndex", {64, 1'000'000'000}));
  return SsTableIndexOwned(std::move(aligned), root);
}

quarn::base::ByteView SsTableIndexOwned::partition_first_key(std::size_t i) const {
  quarn::base::check_invariant(i < partitions(), "assertion failed: idx < self.len()");
  const auto* key = root_->block_meta()->Get(static_cast<flatbuffers::uoffset_t>(i))->first_key();
  return {key->data(), key->size()};
}

std::uint64_t SsTableIndexOwned::block_offset(std::size_t i) const {
  quarn::base::check_invariant(i < partitions(), "assertion failed: idx < self.len()");
  return root_->block_meta()->Get(static_cast<flatbuffers::uoffset_t>(i))->offset();
}

flatbuffers::Offset<fbs::BlockMeta> create_block_meta(flatbuffers::FlatBufferBuilder& builder, std::uint64_t offset,
                                                      flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> first_key) {
  fbs::BlockMetaBuilder meta(builder);
  meta.add_offset(offset);
  meta.add_first_key(first_key);
  return meta.Finish();
}

}  // namespace voreldb
