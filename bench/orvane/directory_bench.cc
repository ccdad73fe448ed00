// Index directories and meta.json: get_file_handle of a file whose map is
// still alive (a cache hit) against one whose map must be made again (the
// first map), and loading and saving a meta.json of 1,000 segments in a
// local folder (saving includes the data sync and the two folder syncs).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvane/directory/mmap_directory.h"
#include "orvane/index/index_meta.h"

namespace {

struct Folder {
  std::string path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

orvane::MmapDirectory open(const Folder& folder) {
  auto directory = orvane::MmapDirectory::open_folder(folder.path);
  if (!directory) std::abort();
  return std::move(*directory);
}

void write_file(const orvane::Directory& directory, std::string_view name, std::size_t len) {
  auto writer = directory.open_write(name);
  if (!writer || !writer->write_all(std::vector<std::uint8_t>(len, 7)) || !orvane::terminate(std::move(*writer))) {
    std::abort();
  }
}

void BM_GetFileHandleCacheHit(benchmark::State& state) {
  Folder folder;
  const orvane::MmapDirectory directory = open(folder);
  write_file(directory, "seg.idx", 1 << 20);
  auto kept = directory.get_file_handle("seg.idx");  // keeps the map alive
  for (auto _ : state) {
    auto handle = directory.get_file_handle("seg.idx");
    benchmark::DoNotOptimize(handle);
  }
}
BENCHMARK(BM_GetFileHandleCacheHit);

void BM_GetFileHandleFirstMap(benchmark::State& state) {
  Folder folder;
  const orvane::MmapDirectory directory = open(folder);
  write_file(directory, "seg.idx", 1 << 20);
  for (auto _ : state) {
    auto handle = directory.get_file_handle("seg.idx");  // dropped at once: the next call maps again
    benchmark::DoNotOptimize(handle);
  }
}
BENCHMARK(BM_GetFileHandleFirstMap);

orvane::IndexMeta thousand_segments(const orvane::SegmentMetaInventory& inventory) {
  orvane::SchemaBuilder builder;
  builder.add_field(orvane::FieldEntry::new_u64("entity_id", {.indexed = true, .fast = true, .stored = true}));
  builder.add_text_field("body", orvane::TextOptions{}.set_indexing_options({}).set_stored());
  orvane::IndexMeta meta{{}, {}, std::move(builder).build(), 1000, std::nullopt};
  for (std::uint32_t i = 0; i < 1000; ++i) {
    std::optional<orvane::DeleteMeta> deletes;
    if (i % 3 == 0) deletes = orvane::DeleteMeta{i % 50, i};
    meta.segments.push_back(
        inventory.new_segment_meta({orvane::SegmentId::generate_random(), 10000 + i, deletes}));
  }
  return meta;
}

void BM_LoadMetas1000Segments(benchmark::State& state) {
  Folder folder;
  const orvane::MmapDirectory directory = open(folder);
  const orvane::SegmentMetaInventory inventory;
  if (!orvane::save_metas(thousand_segments(inventory), directory)) std::abort();
  for (auto _ : state) {
    auto meta = orvane::load_metas(directory, orvane::SegmentMetaInventory());
    if (!meta) std::abort();
    benchmark::DoNotOptimize(meta);
  }
}
BENCHMARK(BM_LoadMetas1000Segments);

void BM_SaveMetas1000Segments(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);  // each save logs at information level
  Folder folder;
  const orvane::MmapDirectory directory = open(folder);
  const orvane::SegmentMetaInventory inventory;
  const orvane::IndexMeta meta = thousand_segments(inventory);
  for (auto _ : state) {
    if (!orvane::save_metas(meta, directory)) std::abort();
  }
}
BENCHMARK(BM_SaveMetas1000Segments)->Unit(benchmark::kMillisecond);

}  // namespace
