// Stored table bytes from outside: the input is opened as a table object
// through the table store (trailer, info, index, filters, every block and
// their rows), and also decoded directly as a block, a filter section and a
// statistics buffer. Any answer is fine except a crash or a program fault.
#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "objstore/memory_store.h"
#include "voreldb/format/block.h"
#include "voreldb/format/sst_format.h"
#include "voreldb/tablestore/table_store.h"

namespace {

using quarn::base::Bytes;

void decode_rows(const voreldb::Block& block, std::uint16_t version) {
  Bytes cursor = block.data();
  Bytes reference;
  for (int i = 0; i < 10000 && !cursor.empty(); ++i) {
    if (version == 1) {
      auto row = voreldb::SstRowCodecV0::decode(cursor);
      if (!row) return;
      auto key = row->restore_full_key(reference.view());
      if (!key) return;
      if (reference.empty()) reference = *key;
    } else {
      auto row = voreldb::SstRowCodecV2::decode(cursor);
      if (!row) return;
      auto key = row->restore_full_key(reference.view());
      if (!key) return;
      reference = *key;
    }
  }
  for (std::uint16_t offset : block.offsets()) {
    Bytes at = block.data().slice_from(offset);
    (void)voreldb::SstRowCodecV2::decode_key_only(at);
  }
}

void open_as_table(const Bytes& bytes) {
  static const std::shared_ptr<quarn::objstore::InMemoryStore> store = quarn::objstore::InMemoryStore::create();
  voreldb::TableStore::Options options;
  options.main_store = store;
  static const std::shared_ptr<voreldb::TableStore> tables = voreldb::TableStore::create(std::move(options));
  const voreldb::SsTableId id = voreldb::SsTableId::wal(1);
  if (!store->put(tables->path(id), bytes)) return;
  auto handle = tables->open_sst(id);
  if (!handle) return;
  (void)tables->read_filters(*handle, false);
  (void)tables->read_loader(*handle, voreldb::CacheTarget::stats())();
  auto index = tables->read_index(*handle, false);
  if (!index) return;
  const std::size_t n = (*index)->partitions();
  for (std::size_t b = 0; b < n && b < 64; ++b) {
    auto blocks = tables->read_blocks_using_index(*handle, *index, b, b + 1, false);
    if (!blocks) continue;
    for (const auto& block : *blocks) decode_rows(*block, handle->format_version);
  }
  (void)tables->read_blocks_using_index(*handle, *index, 0, n, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Retry warnings for every damaged input would drown the fuzzer's output.
  quarn::base::set_default_log_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes bytes = Bytes::copy_from({data, size});
  open_as_table(bytes);

  if (auto block = voreldb::Block::decode(bytes)) {
    decode_rows(*block, 1);
    decode_rows(*block, 2);
  }
  voreldb::SsTableFormat format;
  (void)format.decode_composite_filter_block(bytes);
  (void)format.decode_filter_payload(bytes, voreldb::FilterFormat::Legacy);
  (void)voreldb::SstStats::decode(bytes);
  (void)voreldb::SsTableIndexOwned::create(bytes);
  (void)format.sst_codec->decode(bytes.view());
  return 0;
}
