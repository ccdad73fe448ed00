// Identifiers and handles of stored tables.
//
// A table is a WAL table numbered by a 64-bit id or a compacted table named
// by a ULID. A handle is what a reader needs to read a table: its id, its
// info and the format version from its trailer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/ulid.h"
#include "voreldb/format/sst_info.h"

namespace voreldb {

class SsTableId {
 public:
  enum class Kind : std::uint8_t { Wal, Compacted };

  static SsTableId wal(std::uint64_t id) { return SsTableId(Kind::Wal, id, {}); }
  static SsTableId compacted(quarn::base::Ulid ulid) { return SsTableId(Kind::Compacted, 0, ulid); }

  Kind kind() const { return kind_; }
  bool is_wal() const { return kind_ == Kind::Wal; }
  // REQUIRES: is_wal().
  std::uint64_t wal_id() const { return wal_id_; }
  // REQUIRES: !is_wal().
  const quarn::base::Ulid& ulid() const { return ulid_; }

  // Wal(12) or Compacted(01H...).
  std::string debug_string() const;
  std::size_t hash() const;

  friend bool operator==(const SsTableId&, const SsTableId&) = default;

 private:
  SsTableId(Kind kind, std::uint64_t wal_id, quarn::base::Ulid ulid) : kind_(kind), wal_id_(wal_id), ulid_(ulid) {}
  Kind kind_;
  std::uint64_t wal_id_;
  quarn::base::Ulid ulid_;
};

struct SsTableHandle {
  SsTableId id;
  SsTableInfo info;
  std::uint16_t format_version = 2;

  friend bool operator==(const SsTableHandle&, const SsTableHandle&) = default;
};

}  // namespace voreldb

template <>
struct std::hash<voreldb::SsTableId> {
  std::size_t operator()(const voreldb::SsTableId& id) const { return id.hash(); }
};
