// Writing and reading the FlatBuffers tables shared by manifest versions and
// the compactions file (format/fbs/manifest.fbs, compactions.fbs).
//
// `DbFlatBufferBuilder` writes one model value per call as a table (after its
// children) and returns the table's offset; vectors keep the order of the
// model lists. Only compacted tables may be written: a WAL table handle or
// view is a program fault.
//
// The readers work on verified buffers and copy every key, prefix and string
// out of the buffer. Stored data the model cannot hold (an unsupported
// bound, an empty range, a view whose visible range breaks the view rules,
// a table without a first entry, text that is no UTF-8) is a decode error
// with a message, never a fault.
//
// Thread-safety: a builder belongs to one thread; readers are stateless.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "base/clock.h"
#include "base/ulid.h"
#include "base/uuid.h"
#include "voreldb/bytes_range.h"
#include "voreldb/format/fbs/manifest_generated.h"
#include "voreldb/manifest/manifest.h"
#include "voreldb/tablestore/sst_view.h"

namespace voreldb {

struct UlidHash {
  std::size_t operator()(const quarn::base::Ulid& u) const {
    return std::hash<std::uint64_t>{}(u.high() * 0x9E3779B97F4A7C15ull ^ u.low());
  }
};

// Tables of the version 2 form, by ULID.
using SharedSstMap = std::unordered_map<quarn::base::Ulid, SsTableHandle, UlidHash>;

class DbFlatBufferBuilder {
 public:
  template <class T>
  using Offset = flatbuffers::Offset<T>;
  template <class T>
  using VectorOffset = flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<T>>>;

  explicit DbFlatBufferBuilder(flatbuffers::FlatBufferBuilder& builder) : builder_(builder) {}

  flatbuffers::FlatBufferBuilder& builder() { return builder_; }

  Offset<fbs::Ulid> add_ulid(const quarn::base::Ulid& ulid);
  Offset<fbs::Uuid> add_uuid(const quarn::base::Uuid& uuid);
  Offset<fbs::BytesBound> add_bytes_bound(const BytesRange::Bound& bound);
  Offset<fbs::BytesRange> add_bytes_range(const BytesRange& range);
  Offset<fbs::CompactedSsTable> add_compacted_sst(const SsTableHandle& handle);
  VectorOffset<fbs::CompactedSsTable> add_compacted_ssts(std::span<const SsTableHandle> handles);
  Offset<fbs::CompactedSsTable> add_compacted_sst_from_view(const SsTableView& view);
  Offset<fbs::CompactedSsTableV2> add_compacted_sst_v2(const SsTableHandle& handle);
  Offset<fbs::CompactedSsTableView> add_compacted_sst_view(const SsTableView& view);
  Offset<fbs::SortedRun> add_sorted_run_v1(const SortedRun& run);
  Offset<fbs::SortedRunV2> add_sorted_run_v2(const SortedRun& run);

  struct LsmTreeOffsets {
    VectorOffset<fbs::CompactedSsTableView> l0;
    Offset<fbs::Ulid> last_compacted_l0_sst_view_id;  // null when absent
    VectorOffset<fbs::SortedRunV2> compacted;
  };
  LsmTreeOffsets add_lsm_tree_v2(const LsmTreeState& tree);
  Offset<fbs::Segment> add_segment(const Segment& segment);
  Offset<fbs::Checkpoint> add_checkpoint(const Checkpoint& checkpoint);
  VectorOffset<fbs::Checkpoint> add_checkpoints(std::span<const Checkpoint> checkpoints);
  Offset<fbs::ExternalDb> add_external_db(const ExternalDb& db);

  // The root tables of both manifest forms; the caller finishes the buffer.
  Offset<fbs::ManifestV1> create_manifest_v1(const Manifest& manifest);
  Offset<fbs::ManifestV2> create_manifest(const Manifest& manifest);

 private:
  flatbuffers::FlatBufferBuilder& builder_;
};

// Readers. Errors are messages; the codecs decide the error type.
namespace fb_read {

quarn::base::Ulid ulid(const fbs::Ulid& table);
quarn::base::Uuid decode_uuid(const fbs::Uuid& table);
std::expected<BytesRange::Bound, std::string> decode_bytes_bound(const fbs::BytesBound& table);
std::expected<BytesRange, std::string> decode_bytes_range(const fbs::BytesRange& table);
// A table entry of either form as a handle (format version 1 when absent).
std::expected<SsTableHandle, std::string> compacted_sst(const fbs::CompactedSsTable& table);
std::expected<SsTableHandle, std::string> compacted_sst_v2(const fbs::CompactedSsTableV2& table);
// A version 1 entry as a view whose id is the table's ULID.
std::expected<SsTableView, std::string> compacted_sst_as_view(const fbs::CompactedSsTable& table);
std::expected<SsTableView, std::string> decode_compacted_sst_view(const fbs::CompactedSsTableView& table,
                                                                  const SharedSstMap& tables);
std::expected<std::vector<SortedRun>, std::string> decode_sorted_runs_v2(
    const flatbuffers::Vector<flatbuffers::Offset<fbs::SortedRunV2>>& runs, const SharedSstMap& tables);
std::expected<LsmTreeState, std::string> decode_lsm_tree_v2(
    const fbs::Ulid* last, const flatbuffers::Vector<flatbuffers::Offset<fbs::CompactedSsTableView>>& l0,
    const flatbuffers::Vector<flatbuffers::Offset<fbs::SortedRunV2>>& compacted, const SharedSstMap& tables);
std::expected<Segment, std::string> decode_segment(const fbs::Segment& table, const SharedSstMap& tables);
std::expected<Checkpoint, std::string> decode_checkpoint(const fbs::Checkpoint& table);
std::expected<ExternalDb, std::string> decode_external_db(const fbs::ExternalDb& table);
// A stored string, refused when it is no UTF-8.
std::expected<std::string, std::string> decode_string(const flatbuffers::String& text, std::string_view what);

}  // namespace fb_read

// Whole seconds since the Unix epoch as stored: the low 32 bits of the
// floored count, and back.
std::uint32_t stored_seconds(quarn::base::SystemTime time);
quarn::base::SystemTime time_of_stored_seconds(std::uint32_t seconds);

}  // namespace voreldb
