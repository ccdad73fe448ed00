// Arbitrary keys and values through a fake iterator into the entry-candidate
// scan, the cleanup scan and the reverse-source collection, under a tenant
// keyspace and an unscoped one. Every row must end in a value or an error.
//
// Input: the first byte picks the scope and the cleanup lane; the rest is a
// list of rows, each a length byte and that many key bytes, then a length
// byte and that many value bytes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "db/search/vector/row_keyspace.h"
#include "db/search/vector/row_scans.h"
#include "search/vector/fake_row_iterator.h"
#include "voreldb/iter/row_iterator.h"

namespace {

using namespace quarn::db::search::vector;
namespace v1 = quarn::db::encoding::v1;

using FakeIterator = quarn::db::search::vector::testing::FakeRowIterator;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  const auto scope = (mode & 1) != 0 ? v1::DataScope::tenant({0, 0x0101010101010101}) : v1::DataScope::legacy_unscoped();
  const VectorRowKeyspace keyspace(scope, "fuzz", 7);
  const auto lane = static_cast<VectorStorageLane>((mode >> 1) % 3);
  const auto rows = quarn::db::search::vector::testing::rows_of_fuzz_input(data, size);

  BasicEntryCandidateScan<FakeIterator> candidates(FakeIterator(rows), keyspace);
  for (std::size_t i = 0; i <= rows.size(); ++i) {
    auto next = candidates.next();
    if (!next || !*next) break;
    if ((*next)->keyspace != &keyspace) __builtin_trap();
  }

  std::deque<std::pair<VectorStorageLane, FakeIterator>> lanes;
  lanes.emplace_back(lane, FakeIterator(rows));
  BasicVectorCleanupScan<FakeIterator> cleanup(keyspace, {}, std::move(lanes));
  for (std::size_t i = 0; i <= rows.size(); ++i) {
    auto next = cleanup.next();
    if (!next || !*next) break;
    // A yielded row lies inside the keyspace and the lane.
    const auto body = keyspace.strip_physical_key((*next)->key.view());
    if (!body) __builtin_trap();
    const auto parsed = v1::VectorKey::parse_from_slice(*body);
    if (!parsed || index_id_of(*parsed) != 7 || lane_of(*parsed) != lane) __builtin_trap();
  }

  (void)ReverseSourcesForTarget::collect(keyspace, 3, FakeIterator(rows));
  return 0;
}
