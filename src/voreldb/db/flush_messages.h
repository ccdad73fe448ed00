// The messages of the flush tracker's channel and the records they carry.
//
// Every path that freezes a memtable holding rows sends `MemtableFrozen`;
// the memtable flusher's tasks exchange the rest.
//
// Thread-safety: plain values; replies travel on one-shot channels.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "runtime/oneshot.h"
#include "voreldb/error.h"
#include "voreldb/memtable/memtable.h"
#include "voreldb/tablestore/sst_id.h"

namespace voreldb {

// Every write at or below `through_seq` is in level-0 tables of a written
// manifest version.
struct FlushResult {
  std::uint64_t through_seq = 0;
  friend bool operator==(const FlushResult&, const FlushResult&) = default;
};

// One written level-0 table and its segment prefix (empty without segments).
struct SegmentedSstHandle {
  SsTableHandle handle;
  quarn::base::Bytes segment_prefix;
};

// One uploaded memtable; `ssts` is empty when building dropped every row.
struct UploadedMemtable {
  std::vector<SegmentedSstHandle> ssts;  // in segment order
  std::shared_ptr<ImmutableMemtable> memtable;
  std::uint64_t first_seq = 0;
  std::uint64_t last_seq = 0;
};

struct TrackerMessage {
  struct MemtableFrozen {};
  struct FlushRequest {
    quarn::runtime::OneshotSender<std::expected<FlushResult, VorelDBError>> reply;
    bool wait_for_tracked = false;
  };
  struct Uploaded {
    UploadedMemtable memtable;
  };
  struct L0Flushed {
    std::uint64_t through_seq = 0;
  };
  struct ManifestRefreshed {};
  struct RefreshManifest {
    quarn::runtime::OneshotSender<std::expected<void, VorelDBError>> reply;
  };

  std::variant<MemtableFrozen, FlushRequest, Uploaded, L0Flushed, ManifestRefreshed, RefreshManifest> message;
};

}  // namespace voreldb
