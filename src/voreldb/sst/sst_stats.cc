#include "voreldb/sst/sst_stats.h"

#include "voreldb/format/fbs/sst_generated.h"
#include "voreldb/format/flatbuffer_verify.h"

namespace voreldb {

quarn::base::Bytes SstStats::encode() const {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<fbs::BlockStats>> blocks;
  blocks.reserve(block_stats.size());
  for (const BlockStats& b : block_stats) {
    fbs::BlockStatsBuilder t(builder);
    t.add_num_merges(b.num_merges);
    t.add_num_deletes(b.num_deletes);
    t.add_num_puts(b.num_puts);
    blocks.push_back(t.Finish());
  }
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::BlockStats>>> vec;
  if (!blocks.empty()) vec = builder.CreateVector(blocks);
  fbs::SstStatsBuilder t(builder);
  t.add_raw_val_size(raw_val_size);
  t.add_raw_key_size(raw_key_size);
  t.add_num_merges(num_merges);
  t.add_num_deletes(num_deletes);
  t.add_num_puts(num_puts);
  if (!blocks.empty()) t.add_block_stats(vec);
  builder.Finish(t.Finish());
  return quarn::base::Bytes::copy_from({builder.GetBufferPointer(), builder.GetSize()});
}

std::expected<SstStats, VorelDBError> SstStats::decode(const quarn::base::Bytes& bytes) {
  const quarn::base::Bytes aligned = aligned_flatbuffer(bytes);
  const fbs::SstStats* root = QUARN_TRY(verify_flatbuffer_root<fbs::SstStats>(aligned, "SstStats"));
  SstStats stats;
  stats.num_puts = root->num_puts();
  stats.num_deletes = root->num_deletes();
  stats.num_merges = root->num_merges();
  stats.raw_key_size = root->raw_key_size();
  stats.raw_val_size = root->raw_val_size();
  if (const auto* blocks = root->block_stats()) {
    stats.block_stats.reserve(blocks->size());
    for (const fbs::BlockStats* b : *blocks) {
      stats.block_stats.push_back({b->num_puts(), b->num_deletes(), b->num_merges()});
    }
  }
  return stats;
}

}  // namespace voreldb
