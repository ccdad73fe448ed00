#include "orvane/sstable/writer.h"

#include <fmt/format.h>

#include <string_view>

#include "base/endian.h"
#include "base/program_fault.h"
#include "json/utf8.h"

namespace orvane::sstable {

namespace {

std::string shown(ByteView key) {
  return debug_quote(quarn::json::utf8_lossy(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
}

}  // namespace

void keys_not_increasing(ByteView previous, ByteView key) {
  quarn::base::program_fault(fmt::format("Keys should be increasing. ({} > {})", shown(previous), shown(key)));
}

IoResult<void> write_table_tail(const SSTableIndexBuilder& index, std::uint64_t num_terms, CountingWriter& out) {
  std::uint8_t marker[4] = {0, 0, 0, 0};
  QUARN_TRY(out.write_all(ByteView(marker, 4)));
  const std::uint64_t index_offset = out.written_bytes();
  const std::uint64_t fst_len = QUARN_TRY(index.serialize(out));
  std::uint8_t tail[28];
  quarn::base::store_le<std::uint64_t>(tail, fst_len);
  quarn::base::store_le<std::uint64_t>(tail + 8, index_offset);
  quarn::base::store_le<std::uint64_t>(tail + 16, num_terms);
  quarn::base::store_le<std::uint32_t>(tail + 24, kSSTableVersion);
  QUARN_TRY(out.write_all(ByteView(tail, sizeof(tail))));
  return out.flush();
}

}  // namespace orvane::sstable
