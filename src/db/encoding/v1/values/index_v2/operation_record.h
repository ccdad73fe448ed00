// The value of an index operation row (record kind 2) and the bodies of the
// progress it carries.
//
// Operation record, fields in order:
//   operation id (16 bytes) | index id u64 | identity | generation u64 |
//   revision u64 | operation revision u64 | kind (1 build, 2 drop) |
//   family (1 secondary, 2 vector, 3 text) | progress | attempt u32 |
//   execution state
//
//   progress of a drop: the family's cleanup stage byte and its body.
//   progress of a build: mode 1 (constructing), the stage byte and its body;
//     or mode 2 (aborting) and the family's cleanup progress.
//   execution state: 1 queued + option of the retry time u64; 2 claimed +
//     claim; 3 blocked + blocker; 4 completed + outcome byte, read by kind
//     (build: 1 activated, 2 aborted; drop: 1 dropped).
//
// Stage bytes: secondary and vector builds and every cleanup use the phase's
// position plus one; a text build uses its own table (Scan is 7,
// ScanPartitions 1), see kTextBuildStageBytes.
//
// Bodies (counters are four u64, keys and cursors byte strings of at most
// 1 MiB):
//   counters only   counters                                          32
//   source scan     upper bound key, cursor, counters
//   prefix scan     cursor, counters                                  33+
//   drain           option of a u64, counters                     33 / 41
//   blob collection option of the run id, two cursors, counters
//   text build upload       source scan, completed cursor key, completed
//                           counters, artifact key, intent id
//   text catch-up upload    prefix scan, next cursor key, completed
//                           counters, artifact key, intent id
//   text compaction upload  prefix scan, input count u16 (<= 1024), input
//                           keys, completed counters, replacement key,
//                           intent id
//   manifest validation     lane (1 pages, 2 roots, 3 uploads), cursor,
//                           for pages an option of the partition state,
//                           counters
//
// A decoded record has passed IndexOperationRecord::try_new; every body with
// a constructor has passed it. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "db/encoding/v1/values/index_v2/codec.h"
#include "db/index_v2/operation/kinds.h"
#include "db/index_v2/operation/progress.h"
#include "db/index_v2/operation/record.h"

namespace quarn::db::encoding::v1::values::index_v2 {

// The stored stage byte of each text build phase, by the phase's position.
inline constexpr std::array<std::uint8_t, 10> kTextBuildStageBytes = {7, 1, 6, 2, 8, 3, 9, 4, 10, 5};

inline constexpr std::uint32_t kMaxCompactionInputs = 1024;

base::Bytes encode_operation_record(const index_op::IndexOperationRecord& record);
Decoded<index_op::IndexOperationRecord> decode_operation_record(base::ByteView bytes);

// Field 11 of a record of the given kind and family.
Decoded<index_op::IndexOperationProgress> take_operation_progress(ValueDecoder& decoder,
                                                                  index_op::IndexOperationKind kind,
                                                                  index_op::IndexOperationFamily family);
void put_operation_progress(ValueEncoder& encoder, const index_op::IndexOperationProgress& progress);

// Field 13; `kind` gives the outcome byte its meaning.
Decoded<index_op::IndexOperationExecutionState> take_execution_state(ValueDecoder& decoder,
                                                                     index_op::IndexOperationKind kind);
// REQUIRES: a completed outcome fits `kind`.
void put_execution_state(ValueEncoder& encoder, const index_op::IndexOperationExecutionState& state,
                         index_op::IndexOperationKind kind);

// ---- Bodies.

void put_no_cursor(ValueEncoder& encoder, const index_op::ProgressCounters& counters);

void put_source_scan(ValueEncoder& encoder, const index_op::SourceScanProgress& scan);
Decoded<index_op::SourceScanProgress> take_source_scan(ValueDecoder& decoder);

void put_prefix_scan(ValueEncoder& encoder, const index_op::PrefixScanProgress& scan);
Decoded<index_op::PrefixScanProgress> take_prefix_scan(ValueDecoder& decoder);

void put_drain(ValueEncoder& encoder, const index_op::DrainProgress& drain);
Decoded<index_op::DrainProgress> take_drain(ValueDecoder& decoder);

void put_gc(ValueEncoder& encoder, const index_op::GcProgress& gc);
Decoded<index_op::GcProgress> take_gc(ValueDecoder& decoder);

void put_text_build_upload(ValueEncoder& encoder, const index_op::TextBuildUploadProgress& upload);
Decoded<index_op::TextBuildUploadProgress> take_text_build_upload(ValueDecoder& decoder);

void put_text_catch_up_upload(ValueEncoder& encoder, const index_op::TextCatchUpUploadProgress& upload);
Decoded<index_op::TextCatchUpUploadProgress> take_text_catch_up_upload(ValueDecoder& decoder);

// REQUIRES: at most 65,535 inputs ("bounded compaction input count fits u16").
void put_text_compaction_upload(ValueEncoder& encoder, const index_op::TextCompactionUploadProgress& upload);
Decoded<index_op::TextCompactionUploadProgress> take_text_compaction_upload(ValueDecoder& decoder);

void put_text_manifest_validation(ValueEncoder& encoder,
                                  const index_op::TextManifestPageValidationProgress& validation);
Decoded<index_op::TextManifestPageValidationProgress> take_text_manifest_validation(ValueDecoder& decoder);

// A stage byte and its body.
Decoded<index_op::SecondaryCleanupProgress> take_secondary_cleanup(ValueDecoder& decoder);
Decoded<index_op::VectorCleanupProgress> take_vector_cleanup(ValueDecoder& decoder);
Decoded<index_op::TextCleanupProgress> take_text_cleanup(ValueDecoder& decoder);

}  // namespace quarn::db::encoding::v1::values::index_v2
