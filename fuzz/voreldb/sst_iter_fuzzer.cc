// An arbitrary table object read through the table iterator: the first byte
// picks the direction, the read-ahead and a seek; the rest is stored as a
// table and opened through the table store. Any answer is fine except a
// crash, a read outside a buffer or a program fault.
#include <cstddef>
#include <cstdint>

#include "base/logging.h"
#include "objstore/memory_store.h"
#include "voreldb/iter/sst_iterator.h"

namespace {

using quarn::base::Bytes;

void drain(voreldb::SstIterator& it) {
  for (int i = 0; i < 20000; ++i) {
    auto row = it.next();
    if (!row || !*row) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarn::base::set_default_log_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::shared_ptr<quarn::objstore::InMemoryStore> store = quarn::objstore::InMemoryStore::create();
  static const std::shared_ptr<const voreldb::TableStore> tables = [] {
    voreldb::TableStore::Options options;
    options.main_store = store;
    return std::shared_ptr<const voreldb::TableStore>(voreldb::TableStore::create(std::move(options)));
  }();
  const std::uint8_t control = data[0];
  const voreldb::SsTableId id = voreldb::SsTableId::wal(1);
  if (!store->put(tables->path(id), Bytes::copy_from({data + 1, size - 1}))) return 0;
  auto handle = tables->open_sst(id);
  if (!handle) return 0;

  voreldb::SstIteratorOptions options;
  options.order = (control & 1) != 0 ? voreldb::IterationOrder::Descending : voreldb::IterationOrder::Ascending;
  options.max_fetch_tasks = 1 + ((control >> 1) & 3);
  options.blocks_to_fetch = 1 + ((control >> 3) & 3);
  options.cache_blocks = false;
  options.cache_metadata = false;
  auto view = voreldb::SsTableView::new_view(quarn::base::Ulid(), *handle);
  auto it = voreldb::SstIterator::new_owned_with_stats(voreldb::BytesRange::unbounded(), view, tables, options,
                                                      nullptr);
  if (!it || !it->init()) return 0;
  if ((control & 0x20) != 0) {
    const std::uint8_t key[1] = {static_cast<std::uint8_t>(control & 0xC0)};
    if (!it->seek(key)) return 0;
  }
  drain(*it);
  return 0;
}
