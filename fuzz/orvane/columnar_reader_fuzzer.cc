// A columnar file from outside. A file that opens must list its columns, and
// every column that opens must answer the first value of every document
// (typed and as u64 codes) without leaving its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/overloaded.h"
#include "orvane/columnar/columnar/reader.h"

namespace {

constexpr std::uint32_t kMaxDocs = 5000;

template <typename T>
void read_firsts(const orvane::Column<T>& column, std::uint32_t num_docs) {
  for (std::uint32_t doc = 0; doc < num_docs; ++doc) (void)column.first(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = orvane::ColumnarReader::open_inner(orvane::FileSlice(std::vector<std::uint8_t>(data, data + size)));
  if (!reader) return 0;
  auto columns = reader->iter_columns();
  if (!columns) return 0;
  const std::uint32_t num_docs = std::min(reader->num_docs(), kMaxDocs) + 1;
  for (const auto& [name, handle] : *columns) {
    (void)reader->read_columns(name);
    if (auto column = handle.open()) {
      std::visit(quarn::base::Overloaded{
                     [&](const orvane::BytesColumn& c) { read_firsts(c.term_ord_column, num_docs); },
                     [&](const orvane::StrColumn& c) { read_firsts(c.bytes.term_ord_column, num_docs); },
                     [&](const auto& c) { read_firsts(c, num_docs); },
                 },
                 column->kind());
    }
    if (auto codes = handle.open_u64_lenient(); codes && *codes) read_firsts(**codes, num_docs);
  }
  return 0;
}
