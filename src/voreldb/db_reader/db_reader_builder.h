// The builder of a read-only reader: the root, the object store, the
// reader's options and the choice of block cache.
//
// `build` assembles the store layers (labelled "reader"), the manifest store
// (which always bypasses the local disk cache) and the table store, refuses a
// database whose WAL lives in a separate store, opens the reader and, with a
// local disk cache, preloads it.
//
// Thread-safety: a plain value, consumed by `build`.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "objstore/object_store.h"
#include "voreldb/cache/db_cache.h"
#include "voreldb/db_reader/db_reader.h"
#include "voreldb/filter/filter.h"
#include "voreldb/public_error.h"

namespace voreldb {

class DbReaderBuilder {
 public:
  // Default options, the default block cache and filter policies.
  static DbReaderBuilder create(std::string path, std::shared_ptr<quarn::objstore::ObjectStore> object_store);

  // Replaces the options whole; `build` validates them.
  DbReaderBuilder with_options(ReaderOptions options) &&;
  // The caller stays the cache's owner: closing the reader never closes it.
  DbReaderBuilder with_db_cache(SharedDbCache cache) &&;
  DbReaderBuilder with_db_cache_disabled() &&;

  std::expected<DbReader, Error> build() &&;

  const ReaderOptions& options() const { return options_; }
  const SharedDbCache& db_cache() const { return db_cache_; }

 private:
  DbReaderBuilder() = default;

  std::string path_;
  std::shared_ptr<quarn::objstore::ObjectStore> object_store_;
  ReaderOptions options_;
  SharedDbCache db_cache_;
  std::vector<SharedFilterPolicy> filter_policies_;
};

}  // namespace voreldb
