#include "orvane/index/index.h"

#include <fmt/format.h>

#include "base/try.h"
#include "orvane/directory/mmap_directory.h"

namespace orvane {

Index::Index(ManagedDirectory directory, Schema schema, SegmentMetaInventory inventory, IndexSettings settings)
    : directory_(std::move(directory)),
      schema_(std::move(schema)),
      tokenizers_(TokenizerManager::default_manager()),
      fast_field_tokenizers_(TokenizerManager::default_manager()),
      inventory_(std::move(inventory)),
      settings_(settings) {}

Result<Index> Index::create_in_dir(const std::string& path, const Schema& schema) {
  IndexBuilder builder;
  builder.schema(schema);
  auto folder = MmapDirectory::open_folder(path);
  if (!folder) return std::unexpected(OrvaneError(std::move(folder).error()));
  std::unique_ptr<Directory> directory = std::make_unique<MmapDirectory>(std::move(*folder));
  auto exists = Index::exists(*directory);
  if (!exists) return std::unexpected(OrvaneError(std::move(exists).error()));
  if (*exists) return std::unexpected(OrvaneError::index_already_exists());
  QUARN_TRY(builder.validate());
  ManagedDirectory managed = QUARN_TRY(ManagedDirectory::wrap(std::move(directory)));
  const Schema index_schema = QUARN_TRY(builder.get_expect_schema());
  QUARN_TRY(save_new_metas(index_schema, builder.settings(), managed));
  const IndexMeta meta{builder.settings(), {}, index_schema, 0, std::nullopt};
  Index index = open_from_metas(std::move(managed), meta, SegmentMetaInventory());
  index.set_tokenizers(builder.tokenizers());
  index.set_fast_field_tokenizers(builder.fast_field_tokenizers());
  return index;
}

Result<Index> Index::open(std::unique_ptr<Directory> directory) {
  ManagedDirectory managed = QUARN_TRY(ManagedDirectory::wrap(std::move(directory)));
  SegmentMetaInventory inventory;
  const IndexMeta meta = QUARN_TRY(orvane::load_metas(managed, inventory));
  return open_from_metas(std::move(managed), meta, std::move(inventory));
}

Index Index::open_from_metas(ManagedDirectory directory, const IndexMeta& meta, SegmentMetaInventory inventory) {
  return Index(std::move(directory), meta.schema, std::move(inventory), meta.index_settings);
}

std::expected<bool, OpenReadError> Index::exists(const Directory& directory) {
  return directory.exists(META_FILEPATH);
}

Result<IndexMeta> Index::load_metas() const { return orvane::load_metas(directory_, inventory_); }

Result<std::vector<SegmentMeta>> Index::searchable_segment_metas() const {
  IndexMeta meta = QUARN_TRY(load_metas());
  return std::move(meta.segments);
}

Result<std::vector<Segment>> Index::searchable_segments() const {
  const std::vector<SegmentMeta> metas = QUARN_TRY(searchable_segment_metas());
  std::vector<Segment> segments;
  segments.reserve(metas.size());
  for (const SegmentMeta& meta : metas) segments.push_back(segment(meta));
  return segments;
}

Segment Index::segment(SegmentMeta meta) const { return Segment(*this, std::move(meta)); }

Segment Index::new_segment() const {
  return segment(inventory_.new_segment_meta(InnerSegmentMeta{SegmentId::generate_random(), 0, std::nullopt}));
}

Result<IndexWriterStart> Index::start_writer(std::size_t num_threads, std::size_t overall_memory_budget) const {
  auto lock = directory_.acquire_lock(INDEX_WRITER_LOCK);
  if (!lock) {
    return std::unexpected(OrvaneError::lock_failure(
        std::move(lock).error(),
        "Failed to acquire index lock. If you are using a regular directory, this means there is already an "
        "`IndexWriter` working on this `Directory`, in this process or in a different process."));
  }
  if (num_threads == 0) {
    return std::unexpected(OrvaneError::invalid_argument("The number of indexing threads must be at least 1."));
  }
  const std::size_t per_thread = overall_memory_budget / num_threads;
  if (per_thread < kMemoryBudgetNumBytesMin) {
    return std::unexpected(OrvaneError::invalid_argument(
        fmt::format("The memory arena in bytes per thread needs to be at least {}.", kMemoryBudgetNumBytesMin)));
  }
  if (per_thread >= kMemoryBudgetNumBytesMax) {
    return std::unexpected(OrvaneError::invalid_argument(
        fmt::format("The memory arena in bytes per thread cannot exceed {}", kMemoryBudgetNumBytesMax)));
  }
  return IndexWriterStart{std::move(*lock), per_thread};
}

std::expected<FileSlice, OpenReadError> Segment::open_read(SegmentFileKind kind) const {
  return index_.directory().open_read(meta_.relative_path(kind));
}

std::expected<WritePtr, OpenWriteError> Segment::open_write(SegmentFileKind kind) const {
  return index_.directory().open_write(meta_.relative_path(kind));
}

IndexBuilder::IndexBuilder()
    : tokenizers_(TokenizerManager::default_manager()), fast_field_tokenizers_(TokenizerManager::default_manager()) {}

Result<void> IndexBuilder::validate() const {
  if (!schema_) return std::unexpected(OrvaneError::invalid_argument("no schema passed"));
  return {};
}

Result<Schema> IndexBuilder::get_expect_schema() const {
  if (!schema_) return std::unexpected(OrvaneError::index_builder_missing_argument("schema"));
  return *schema_;
}

}  // namespace orvane
