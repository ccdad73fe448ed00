// Arbitrary hot-lane rows through a fake iterator into the load of a vector
// memory store, with and without a share, under a tenant scope and the
// unscoped space. Every load must end in an outcome or an error, admit no
// more bytes than its share, and count what it admitted.
//
// Input: the first byte picks the scope and whether a share applies; with a
// share the next two bytes are its value (big-endian); the rest is a list of
// rows, each a length byte and that many key bytes, then a length byte and
// that many value bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "db/search/vector/hydration.h"
#include "db/search/vector/memory_store.h"
#include "search/vector/fake_row_iterator.h"

namespace {

using namespace quarn::db::search::vector;
namespace v1 = quarn::db::encoding::v1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  std::optional<std::uint64_t> share;
  if ((mode & 2) != 0) {
    if (size < 2) return 0;
    share = (std::uint64_t{data[0]} << 8) | data[1];
    data += 2;
    size -= 2;
  }
  const auto scope = (mode & 1) != 0 ? v1::DataScope::tenant({0, 0x0101010101010101}) : v1::DataScope::legacy_unscoped();
  const auto rows = quarn::db::search::vector::testing::rows_of_fuzz_input(data, size);

  VectorMemoryStore store(scope, 7, 1);
  quarn::db::search::vector::testing::FakeRowIterator iterator(rows);
  const auto outcome = load_hot_lane_rows(store, iterator, share, nullptr);
  if (!outcome) return 0;
  if (share && outcome->bytes > *share) __builtin_trap();
  if (outcome->entries > rows.size()) __builtin_trap();
  if (store.estimated_bytes() != outcome->bytes) __builtin_trap();
  if (outcome->end == VectorMemoryLoadEnd::Stopped) __builtin_trap();
  return 0;
}
