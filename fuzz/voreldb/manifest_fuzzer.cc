// Stored manifest, compactions-file, sequence-tracker and boundary bytes from
// outside. The first byte picks the decoder; the rest is the object. A
// manifest that decodes must encode again and decode back, and the model's
// lookups and merges must run on it. Any answer is fine except a crash or a
// program fault.
#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "voreldb/compactions/compactions_codec.h"
#include "voreldb/manifest/manifest_codec.h"
#include "voreldb/txn_obj/boundary_object.h"

namespace {

using quarn::base::ByteView;
using quarn::base::Bytes;

void exercise(const voreldb::Manifest& m) {
  using voreldb::BytesRange;
  const auto& core = m.core;
  const BytesRange ranges[] = {BytesRange::unbounded(),
                               BytesRange{BytesRange::Bound::included({'a'}), BytesRange::Bound::excluded({'m'})},
                               BytesRange{BytesRange::Bound::excluded({0}), BytesRange::Bound::unbounded()}};
  for (const auto& range : ranges) {
    (void)core.select_segments(range);
    for (const voreldb::LsmTreeState* tree : core.trees()) {
      for (const auto& run : tree->compacted) {
        (void)run.tables_covering_range(range);
        (void)run.overlaps_range(range);
        (void)run.tables_covering_point_key(quarn::base::as_bytes("a"));
      }
      for (const auto& view : tree->l0) (void)voreldb::calculate_view_range(view, range);
    }
  }
  (void)core.tree().merge_writer_and_compactor(core.tree());
  (void)voreldb::merge_segments_from_compactor(core.segments, core.segments);
  (void)m.external_ssts();
  voreldb::Manifest copy = m;
  copy.prune_external_sst_ids();
  (void)copy.core.sequence_tracker.find_ts(100, voreldb::FindDirection::Up);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarn::base::set_default_log_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView body(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const voreldb::FlatBufferManifestCodec codec;
      auto manifest = codec.decode(body);
      if (!manifest) break;
      exercise(*manifest);
      auto again = codec.decode(codec.encode(*manifest).view());
      if (!again) __builtin_trap();
      break;
    }
    case 1: {
      auto compactions = voreldb::FlatBufferCompactionsCodec::decode_compactions(body);
      if (!compactions) break;
      const voreldb::FlatBufferCompactionsCodec codec;
      if (!codec.decode(codec.encode(*compactions).view())) __builtin_trap();
      break;
    }
    case 2: {
      auto tracker = voreldb::decode_sequence_tracker(body);
      if (!tracker) break;
      if (!voreldb::decode_sequence_tracker(voreldb::encode_sequence_tracker(*tracker).view())) __builtin_trap();
      break;
    }
    default:
      (void)voreldb::parse_boundary(body);
      (void)voreldb::decode_gorilla_i64_with_length(body);
      break;
  }
  return 0;
}
