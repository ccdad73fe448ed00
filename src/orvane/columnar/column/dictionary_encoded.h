// Columns of byte strings and texts: the column's distinct terms in a
// keys-only sorted string table, and a column of term ordinals into it.
//
// Thread-safety: immutable; safe for concurrent access.
#pragma once

#include <cstdint>
#include <memory>

#include "orvane/columnar/column/column.h"
#include "orvane/sstable/dictionary.h"
#include "orvane/sstable/value.h"

namespace orvane {

using TermDictionary = sstable::Dictionary<sstable::VoidValueReader>;

struct BytesColumn {
  std::shared_ptr<const TermDictionary> dictionary;
  Column<std::uint64_t> term_ord_column;

  std::uint64_t num_terms() const { return dictionary->num_terms(); }
  const Column<std::uint64_t>& ords() const { return term_ord_column; }
};

// A BytesColumn whose terms are UTF-8 texts.
struct StrColumn {
  BytesColumn bytes;

  const Column<std::uint64_t>& ords() const { return bytes.term_ord_column; }
};

}  // namespace orvane
