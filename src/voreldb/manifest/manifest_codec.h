// The manifest codec: a whole `Manifest` to the bytes of one manifest version
// and back.
//
// Object layout: u16 big-endian format version, then a FlatBuffers buffer
// (no file identifier, no size prefix) whose root is `ManifestV1` (version 1)
// or `ManifestV2` (version 2), offsets counting from byte 2. Encoding writes
// version 1 unless the manifest has key-prefix segments or an extractor name.
// Version 1 stores each table view as a full table entry and has no segments;
// version 2 stores every table once in a shared list referred to by ULID and
// carries no WAL object-store URI. Decoding reads both and verifies the whole
// buffer first (depth 64, 10^9 tables, 2^31 bytes).
//
// What a round trip loses: in version 1 a view's id becomes its table's ULID
// and both last-compacted markers of the root tree take
// `last_compacted_l0_sst_id`; in version 2 `last_compacted_l0_sst_id` and the
// WAL object-store URI are dropped; checkpoint times lose their fraction of a
// second (and keep the low 32 bits of the second count).
//
// Decode errors: EmptyManifest and InvalidVersion travel as engine errors
// (`VorelDBErrorSource`); every other failure (the verifier's complaint, an
// unknown shared table, an undecodable tracker or bound) is a message error
// that the stores report wrapped in TransactionalObjectError.
//
// Thread-safety: stateless; safe for concurrent use.
#pragma once

#include <expected>

#include "base/bytes.h"
#include "voreldb/manifest/manifest.h"
#include "voreldb/txn_obj/monotonic_id.h"

namespace voreldb {

class FlatBufferManifestCodec final : public ObjectCodec<Manifest> {
 public:
  quarn::base::Bytes encode(const Manifest& manifest) const override;
  std::expected<Manifest, SharedErrorSource> decode(quarn::base::ByteView bytes) const override;

  // The two forms, whatever the manifest holds (encode picks one).
  static quarn::base::Bytes encode_v1(const Manifest& manifest);
  static quarn::base::Bytes encode_v2(const Manifest& manifest);
};

}  // namespace voreldb
