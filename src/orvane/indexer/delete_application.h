// Applying queued deletes to segments.
//
// A delete removes exactly the documents its weight matches that were added
// with a smaller opstamp. `apply_deletes` runs on a segment an indexing
// worker has just written, comparing each match with the document's own
// opstamp; `advance_deletes` brings a segment entry up to a target opstamp,
// where every document is older than the deletes it applies, and writes a
// new ".del" file, named with the target, when more documents are deleted
// than its meta records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "orvane/common/bitset.h"
#include "orvane/error.h"
#include "orvane/index/index.h"
#include "orvane/indexer/delete_queue.h"
#include "orvane/indexer/segment_entry.h"

namespace orvane {

// Applies every delete at `cursor` up to the newest of `doc_opstamps` (one
// per document, in document order; empty is a program fault) and leaves the
// cursor on the first newer delete. Returns the alive set when a delete
// matched a document older than itself, else none; the segment is not
// opened when no delete is queued. A weight's error is returned with the
// cursor still on its delete; a matched id past the segment's documents is
// DataCorruption.
Result<std::optional<BitSet>> apply_deletes(const Segment& segment, DeleteCursor& cursor,
                                            std::span<const std::uint64_t> doc_opstamps);

// Applies to `segment` every delete from the entry's cursor up to
// `target_opstamp`, on top of the entry's in-memory alive set and the
// segment's current ".del" file. When the deleted count grew, writes the
// ".del" file named with the target and gives the entry a meta with the new
// count and the target. The entry's cursor moves only once that file is
// written, so after an error the next call applies the same deletes again;
// the entry is then unchanged. Open failures are OpenWriteError, write
// failures IoError; a matched id past the segment's documents is
// DataCorruption.
Result<void> advance_deletes(const Segment& segment, SegmentEntry& entry, std::uint64_t target_opstamp);

}  // namespace orvane
