// Which data blocks the ranged reads of a table went to.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "objstore/fault_injecting_store.h"
#include "voreldb/format/sst_index.h"

namespace voreldb::iter_test {

// The block ranges [first, end) of the recorded ranged gets that start at a
// data block of `index`, in call order.
inline std::vector<std::pair<std::size_t, std::size_t>> block_reads(const quarn::objstore::FaultInjectingStore& store,
                                                                    const SsTableIndexOwned& index) {
  std::map<std::uint64_t, std::size_t> by_offset;
  for (std::size_t i = 0; i < index.partitions(); ++i) by_offset[index.block_offset(i)] = i;
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& call : store.calls()) {
    if (call.operation != quarn::objstore::Operation::Get || !call.range) continue;
    auto first = by_offset.find(call.range->start);
    if (first == by_offset.end()) continue;
    std::size_t end = first->second;
    while (end < index.partitions() && index.block_offset(end) < call.range->end) ++end;
    out.emplace_back(first->second, end);
  }
  return out;
}

}  // namespace voreldb::iter_test
