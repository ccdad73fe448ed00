// The handle of one full-text index.
//
// An `Index` is a managed directory holding "meta.json" and the component
// files of the index's segments, together with the schema, the settings,
// the two analyzer registries (indexing and fast fields) and the
// segment-meta inventory that every writer and reader of the index shares.
// `create_in_dir` makes a new index in a local folder; `open` opens one over
// any directory. Committed metadata is never cached: every `load_metas`
// reads "meta.json" again, so a handle sees commits made through another.
//
// Copies share everything but the directory handle (a new clone on the same
// storage, sharing the managed-file registry) and the settings (copied);
// `set_tokenizers` replaces only this handle's registry.
//
// Thread-safety: handles and copies may be used from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "orvane/directory/managed_directory.h"
#include "orvane/index/index_meta.h"
#include "orvane/index/segment_meta.h"
#include "orvane/schema/schema.h"
#include "orvane/tokenizer/tokenizer_manager.h"

namespace orvane {

// The least memory budget of one indexing thread.
inline constexpr std::size_t kMemoryBudgetNumBytesMin = 15'000'000;
// The budget of one indexing thread must stay below this (2^32 - 1 - 1000000).
inline constexpr std::size_t kMemoryBudgetNumBytesMax = 4'293'967'295;

class Segment;
class IndexWriter;
class IndexReaderBuilder;

// What the index writer starts from: the writer lock, held for the
// writer's whole life, and the memory budget of each indexing thread.
struct IndexWriterStart {
  DirectoryLock lock;
  std::size_t memory_budget_per_thread = 0;
};

class Index {
 public:
  // A new index with the default settings in an existing local folder.
  // OpenDirectoryError when the folder cannot be opened, IndexAlreadyExists
  // when it holds "meta.json" (nothing is written then).
  static Result<Index> create_in_dir(const std::string& path, const Schema& schema);
  // Opens the index in `directory`: wraps it, then reads "meta.json".
  static Result<Index> open(std::unique_ptr<Directory> directory);
  static Index open_from_metas(ManagedDirectory directory, const IndexMeta& meta, SegmentMetaInventory inventory);
  // Whether "meta.json" exists in `directory`.
  static std::expected<bool, OpenReadError> exists(const Directory& directory);

  Result<IndexMeta> load_metas() const;
  Result<std::vector<SegmentMeta>> searchable_segment_metas() const;
  Result<std::vector<Segment>> searchable_segments() const;
  Segment segment(SegmentMeta meta) const;
  // A new empty segment with a new random id, registered in the inventory.
  Segment new_segment() const;

  // The first steps of creating the index writer: takes INDEX_WRITER_LOCK
  // without waiting (LockFailure when another writer holds it), then checks
  // the budget per thread (overall budget / threads, rounded down) lies in
  // [15000000, 4293967295). Zero threads is InvalidArgument. On every
  // failure the lock is released.
  Result<IndexWriterStart> start_writer(std::size_t num_threads, std::size_t overall_memory_budget) const;
  // The index's one writer, with `num_threads` indexing threads sharing
  // the overall budget (defined with IndexWriter, whose header to include).
  Result<IndexWriter> writer_with_num_threads(std::size_t num_threads, std::size_t overall_memory_budget) const;
  // A builder of readers of this index with the default settings (defined
  // with IndexReader, whose header to include).
  IndexReaderBuilder reader_builder() const;

  const Schema& schema() const { return schema_; }
  const IndexSettings& settings() const { return settings_; }
  const TokenizerManager& tokenizers() const { return tokenizers_; }
  const TokenizerManager& fast_field_tokenizers() const { return fast_field_tokenizers_; }
  void set_tokenizers(TokenizerManager tokenizers) { tokenizers_ = std::move(tokenizers); }
  void set_fast_field_tokenizers(TokenizerManager tokenizers) { fast_field_tokenizers_ = std::move(tokenizers); }
  const ManagedDirectory& directory() const { return directory_; }
  const SegmentMetaInventory& inventory() const { return inventory_; }

 private:
  Index(ManagedDirectory directory, Schema schema, SegmentMetaInventory inventory, IndexSettings settings);

  ManagedDirectory directory_;
  Schema schema_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
  SegmentMetaInventory inventory_;
  IndexSettings settings_;
};

// One segment of an index: its meta and a copy of the index handle.
class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.id(); }
  const Schema& schema() const { return index_.schema(); }

  // The component's payload, its footer checked and cut off.
  std::expected<FileSlice, OpenReadError> open_read(SegmentFileKind kind) const;
  // A new component file, recorded as managed before it is created.
  std::expected<WritePtr, OpenWriteError> open_write(SegmentFileKind kind) const;
  // The same segment with the meta of SegmentMeta::with_max_doc.
  Segment with_max_doc(std::uint32_t max_doc) const { return Segment(index_, meta_.with_max_doc(max_doc)); }

 private:
  Index index_;
  SegmentMeta meta_;
};

// What a new index needs before it is created.
class IndexBuilder {
 public:
  // No schema, two default analyzer registries, the default settings.
  IndexBuilder();

  IndexBuilder& schema(Schema schema) {
    schema_ = std::move(schema);
    return *this;
  }
  // InvalidArgument "no schema passed" without a schema.
  Result<void> validate() const;
  // IndexBuilderMissingArgument "schema" without a schema.
  Result<Schema> get_expect_schema() const;

  const TokenizerManager& tokenizers() const { return tokenizers_; }
  const TokenizerManager& fast_field_tokenizers() const { return fast_field_tokenizers_; }
  const IndexSettings& settings() const { return settings_; }

 private:
  std::optional<Schema> schema_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
  IndexSettings settings_;
};

}  // namespace orvane
