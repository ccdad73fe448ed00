// One document on its way from the index writer to an indexing worker,
// with the opstamp it was given when it was added.
//
// Thread-safety: a value type; moved, never shared.
#pragma once

#include <cstdint>

#include "orvane/schema/compact_doc.h"

namespace orvane {

struct AddOperation {
  std::uint64_t opstamp = 0;
  CompactDoc document;
};

}  // namespace orvane
