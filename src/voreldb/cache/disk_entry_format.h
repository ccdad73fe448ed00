// The bytes of a block-cache entry on disk: one key string and one value
// string, which the hybrid cache's disk tier frames and checksums itself.
//
// Encoding: variant tags are u32 little-endian, integers u64 little-endian,
// byte strings and texts a u64 little-endian length followed by the bytes
// (texts in UTF-8), lists a u64 count followed by the elements, and a ULID its
// 26-character upper-case Crockford text. Nothing else is written: no magic,
// no padding, no overall length.
//
//   key    V2 (tag 1): scope_id, sst id, offset   (written; 32 or 58 bytes)
//          V1 (tag 0): sst id, offset             (read only; scope 0)
//   sst id Wal (tag 0): u64 id | Compacted (tag 1): ULID text
//   value  V1 (tag 0): kind tag 0..3 (block, index, bloom filter, stats),
//                      byte string                       16 + n bytes
//          V2 (tag 1): Filters (tag 0), list of (name text, byte string)
//                                                        16 + Σ(16 + name + n)
//
// Readers stop after the last field and ignore any bytes that follow. Every
// length is checked against the bytes that remain before it is used.
//
// Thread-safety: pure functions over values.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "base/byte_writer.h"
#include "base/bytes.h"
#include "base/ulid.h"
#include "voreldb/cache/db_cache.h"

namespace voreldb {

struct SerializedSsTableId {
  struct Wal {
    std::uint64_t id = 0;
  };
  struct Compacted {
    quarn::base::Ulid ulid;
  };
  std::variant<Wal, Compacted> value;

  static SerializedSsTableId from(const SsTableId& id);
  SsTableId into_sst_id() const;
};

struct SerializedCachedKey {
  struct V1 {
    SerializedSsTableId sst_id;
    std::uint64_t offset = 0;
  };
  struct V2 {
    std::uint64_t scope_id = 0;
    SerializedSsTableId sst_id;
    std::uint64_t offset = 0;
  };
  std::variant<V1, V2> value;

  // Always the V2 form.
  static SerializedCachedKey from(const CachedKey& key);
  // A V1 key gets scope 0.
  CachedKey into_cached_key() const;
};

struct [[nodiscard]] DiskEntryDecodeError {
  enum class Kind : std::uint8_t { InvalidTag, UnexpectedEnd, InvalidUtf8, InvalidUlid, Conversion };
  Kind kind;
  // For InvalidTag: "invalid variant tag 2, expected variant index 0 <= i < 2".
  std::string message;
};

// Exact encoded lengths, computed without writing.
std::uint64_t encoded_key_size(const SerializedCachedKey& key);
std::uint64_t encoded_value_size(const SerializedCachedEntry& entry);

void encode_key(const SerializedCachedKey& key, quarn::base::ByteWriter& out);
void encode_value(const SerializedCachedEntry& entry, quarn::base::ByteWriter& out);

std::expected<SerializedCachedKey, DiskEntryDecodeError> decode_key(quarn::base::ByteView bytes);
// Byte strings of the result share `bytes`' buffer.
std::expected<SerializedCachedEntry, DiskEntryDecodeError> decode_value(const quarn::base::Bytes& bytes);
// Decodes and converts into the in-memory entry; a conversion failure reads
// "voreldb error (<message>)", lower-cased.
std::expected<CachedEntry, DiskEntryDecodeError> decode_cached_entry(const quarn::base::Bytes& bytes);

}  // namespace voreldb
