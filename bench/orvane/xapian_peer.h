// Xapian as the peer of the indexing benchmarks: the same texts indexed with
// positions by its term generator into an on-disk glass database, each text
// kept as document data, committed once.
#pragma once

#include <xapian.h>

#include <cstdint>
#include <string>

#include "text_corpus.h"

namespace orvane_bench {

// `add_extra(document, doc)` adds the benchmark's values or terms.
template <typename AddExtra>
void build_xapian_database(const std::string& path, const TextCorpus& docs, AddExtra add_extra) {
  Xapian::WritableDatabase db(path, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
  Xapian::TermGenerator generator;
  for (std::uint32_t doc = 0; doc < docs.texts.size(); ++doc) {
    Xapian::Document document;
    generator.set_document(document);
    generator.index_text(docs.texts[doc]);
    document.set_data(docs.texts[doc]);
    add_extra(document, doc);
    db.add_document(document);
  }
  db.commit();
}

}  // namespace orvane_bench
