// The compactions-file codec: `Compactions` to the bytes of one version and
// back.
//
// Object layout: u16 big-endian format version (written as 2; 1 and 2 are
// read), then a FlatBuffers buffer whose root is `Compactions` (no file
// identifier, no size prefix, offsets from byte 2). The stored status bytes
// differ from the model's order: Submitted 0, Running 1, Completed 2,
// Failed 3, Compacted 4, Scheduled 5.
//
// What a round trip loses: `bytes_processed` becomes 0; sources come back with
// every level-0 view before every sorted run; a context without a retention
// bound comes back with 0; output tables of a Submitted, Scheduled or Running
// compaction are dropped. A version 1 object takes a tiered spec's destination
// from its smallest sorted-run source.
//
// Thread-safety: stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>

#include <flatbuffers/flatbuffers.h>

#include "base/bytes.h"
#include "voreldb/compactions/compaction.h"
#include "voreldb/error.h"
#include "voreldb/txn_obj/monotonic_id.h"

namespace voreldb {

namespace fbs {
struct Compaction;
struct Subcompaction;
}  // namespace fbs

class FlatBufferCompactionsCodec final : public ObjectCodec<Compactions> {
 public:
  quarn::base::Bytes encode(const Compactions& compactions) const override;
  // Failures are engine errors (as VorelDBErrorSource).
  std::expected<Compactions, SharedErrorSource> decode(quarn::base::ByteView bytes) const override;

  // InvalidCompaction, InvalidVersion or InvalidFlatbuffer.
  static std::expected<Compactions, VorelDBError> decode_compactions(quarn::base::ByteView bytes);
  static std::expected<Compaction, VorelDBError> compaction(const fbs::Compaction& table, std::uint16_t version);
  static std::expected<Subcompaction, VorelDBError> subcompaction(const fbs::Subcompaction& table);
  // Writes one record; returns its table's offset.
  static flatbuffers::Offset<fbs::Compaction> add_compaction(flatbuffers::FlatBufferBuilder& builder,
                                                              const Compaction& compaction);
  static flatbuffers::Offset<fbs::Subcompaction> add_subcompaction(flatbuffers::FlatBufferBuilder& builder,
                                                                    const Subcompaction& subcompaction);
};

}  // namespace voreldb
