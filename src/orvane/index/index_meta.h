// "meta.json": the committed state of an index.
//
// It lists the committed segments with their document counts and delete
// information, and carries the schema, the index settings, the operation
// stamp of the last commit and an optional commit payload. It is written
// pretty-printed (two spaces per level, then one newline) and only ever
// replaced whole through `atomic_write`; the reader also takes the compact
// form, skips unknown members and fails with positioned messages ("missing
// field `opstamp`", "duplicate field `segments`", "invalid type: ...,
// expected struct IndexSettings", ...).
//
// Thread-safety: value types and stateless functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "orvane/directory/directory.h"
#include "orvane/index/segment_meta.h"
#include "orvane/schema/schema.h"

namespace orvane {

inline constexpr std::string_view META_FILEPATH = "meta.json";

// The document-store compressor.
enum class Compressor : std::uint8_t { None, Lz4 };
std::string_view to_string(Compressor compressor);

struct IndexSettings {
  Compressor docstore_compression = Compressor::Lz4;
  bool docstore_compress_dedicated_thread = true;
  std::size_t docstore_blocksize = 16384;
  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

// meta.json as read, before its segments are registered anywhere.
struct UntrackedIndexMeta {
  IndexSettings index_settings;
  std::vector<InnerSegmentMeta> segments;
  Schema schema;
  std::uint64_t opstamp = 0;
  std::optional<std::string> payload;
};

// The committed state in memory, its segments registered in an inventory.
struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;
  Schema schema;
  std::uint64_t opstamp = 0;
  std::optional<std::string> payload;

  UntrackedIndexMeta untrack() const;
  // Registers every segment record in `inventory`, in order.
  static IndexMeta track(UntrackedIndexMeta meta, const SegmentMetaInventory& inventory);
};

std::string index_meta_to_json(const IndexMeta& meta, quarn::json::Style style);
std::string index_meta_to_json(const UntrackedIndexMeta& meta, quarn::json::Style style);
// A whole meta.json text, in either form.
quarn::json::Result<UntrackedIndexMeta> untracked_index_meta_from_json(std::string_view text);

// Reads meta.json and registers its segments in `inventory`. Missing or
// unreadable: OpenReadError; not UTF-8 or not a valid meta: DataCorruption.
Result<IndexMeta> load_metas(const Directory& directory, const SegmentMetaInventory& inventory);
// Writes meta.json (pretty, then "\n"): syncs the directory, replaces the
// file atomically, then syncs again so the commit survives a crash.
Result<void> save_metas(const IndexMeta& meta, const Directory& directory);
// The first meta.json of an index: no segments, opstamp 0, no payload.
Result<void> save_new_metas(const Schema& schema, const IndexSettings& settings, const Directory& directory);

}  // namespace orvane
