#include "orvane/indexer/delete_application.h"

#include <algorithm>
#include <fmt/format.h>

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/index/segment_reader.h"

namespace orvane {
namespace {

// Runs each delete at the cursor whose opstamp is at most `last_opstamp`
// and steps past it, calling clear(doc, delete_opstamp) for every match.
// Matches at or past `num_docs` are corruption, not writes out of range.
template <typename Clear>
Result<void> run_deletes(DeleteCursor& cursor, std::uint64_t last_opstamp, const SegmentReader& reader,
                         std::uint32_t num_docs, Clear clear) {
  while (const DeleteOperation* operation = cursor.current_operation()) {
    if (operation->opstamp > last_opstamp) break;
    std::optional<std::uint32_t> out_of_range;
    QUARN_TRY(operation->target->for_each_no_score(reader, [&](std::span<const std::uint32_t> docs) {
      for (std::uint32_t doc : docs) {
        if (out_of_range) return;
        if (doc >= num_docs) {
          out_of_range = doc;
          return;
        }
        clear(doc, operation->opstamp);
      }
    }));
    if (out_of_range) {
      return std::unexpected(DataCorruption::comment_only(
          fmt::format("A delete matched document {} of segment {}, which has {} documents.", *out_of_range,
                      reader.segment_id().uuid_string(), num_docs)));
    }
    cursor.step();
  }
  return {};
}

}  // namespace

Result<std::optional<BitSet>> apply_deletes(const Segment& segment, DeleteCursor& cursor,
                                            std::span<const std::uint64_t> doc_opstamps) {
  if (cursor.current_operation() == nullptr) return std::nullopt;
  quarn::base::check_invariant(!doc_opstamps.empty(), "apply_deletes needs the opstamp of every document");
  const std::uint64_t max_doc_opstamp = *std::ranges::max_element(doc_opstamps);
  const SegmentReader reader = QUARN_TRY(SegmentReader::open_with_custom_alive_set(segment, std::nullopt));
  BitSet alive = BitSet::with_max_value_and_full(reader.max_doc());
  bool changed = false;
  const auto num_docs = static_cast<std::uint32_t>(std::min<std::size_t>(reader.max_doc(), doc_opstamps.size()));
  QUARN_TRY(run_deletes(cursor, max_doc_opstamp, reader, num_docs,
                        [&](std::uint32_t doc, std::uint64_t delete_opstamp) {
                          // A document added after the delete stays.
                          if (doc_opstamps[doc] >= delete_opstamp) return;
                          alive.remove(doc);
                          changed = true;
                        }));
  if (!changed) return std::nullopt;
  return alive;
}

Result<void> advance_deletes(const Segment& segment, SegmentEntry& entry, std::uint64_t target_opstamp) {
  if (entry.meta().delete_opstamp() == target_opstamp) return {};
  DeleteCursor cursor = entry.delete_cursor();
  if (!entry.alive_bitset() && cursor.current_operation() == nullptr) return {};

  const SegmentReader reader = QUARN_TRY(SegmentReader::open_with_custom_alive_set(segment, std::nullopt));
  const std::uint32_t max_doc = reader.max_doc();
  BitSet alive = entry.alive_bitset() ? *entry.alive_bitset() : BitSet::with_max_value_and_full(max_doc);
  if (alive.max_value() != max_doc) {
    return std::unexpected(DataCorruption::comment_only(
        fmt::format("The alive set of segment {} covers {} documents, the segment has {}.",
                    segment.id().uuid_string(), alive.max_value(), max_doc)));
  }
  const std::uint32_t deleted_before = segment.meta().num_deleted_docs();
  QUARN_TRY(run_deletes(cursor, target_opstamp, reader, max_doc,
                        [&](std::uint32_t doc, std::uint64_t) { alive.remove(doc); }));
  // Deletes already written to disk stay deleted.
  if (reader.alive_bitset()) alive.intersect_update(reader.alive_bitset()->bitset());
  quarn::base::check_invariant(alive.len() <= max_doc, "an alive set counts more documents than the segment has");
  const auto num_deleted = static_cast<std::uint32_t>(max_doc - alive.len());

  SegmentMeta meta = segment.meta();
  if (num_deleted > deleted_before) {
    meta = meta.with_delete_meta(num_deleted, target_opstamp);
    const Segment with_deletes(segment.index(), meta);
    WritePtr out = QUARN_TRY(with_deletes.open_write(SegmentFileKind::Deletes));
    QUARN_TRY(alive.serialize(out));
    QUARN_TRY(terminate(std::move(out)));
  }
  entry.set_meta(std::move(meta));
  entry.delete_cursor() = std::move(cursor);
  return {};
}

}  // namespace orvane
