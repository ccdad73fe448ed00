// Call tags: who issues an object-store request about a sorted table.
//
// The engine attaches an `ObjectStoreCallTag` to the requests its table
// stores make (reads of a table object, table uploads), inside the request's
// extensions. The layers pass it on untouched; the local-disk caching layer
// reads it to decide, request by request, how to cache.
#pragma once

#include <cstdint>
#include <string_view>

#include "objstore/object_store.h"

namespace voreldb {

// The engine component that issues calls, by its code.
enum class ObjectStoreComponent : std::uint8_t { Db = 0, Reader = 1, Gc = 2, Compactor = 3 };

// "db", "reader", "gc", "compactor".
std::string_view label_text(ObjectStoreComponent component);

struct ObjectStoreCallTag {
  static constexpr std::uint8_t kCompactedTable = 0;
  static constexpr std::uint8_t kWalTable = 1;
  static constexpr std::uint8_t kTableObject = 2;
  // A table read that must not be served from a local copy: the retry of a
  // read whose checksum failed.
  static constexpr std::uint8_t kRefetchedTableObject = 3;

  std::uint8_t table_kind = kCompactedTable;  // 0 compacted table, 1 write-ahead-log table
  std::uint8_t object_class = kTableObject;   // 2, or 3 on a validation retry
  std::uint8_t component = 0;                 // an ObjectStoreComponent code

  static ObjectStoreCallTag for_table(bool is_wal, ObjectStoreComponent component) {
    return {is_wal ? kWalTable : kCompactedTable, kTableObject, static_cast<std::uint8_t>(component)};
  }

  ObjectStoreCallTag refetched() const { return {table_kind, kRefetchedTableObject, component}; }

  // Fresh request extensions holding this tag as their only entry.
  quarn::objstore::Extensions to_extensions() const {
    quarn::objstore::Extensions extensions;
    extensions.insert(*this);
    return extensions;
  }
  // The tag a request carries, if any.
  static const ObjectStoreCallTag* find(const quarn::objstore::Extensions& extensions) {
    return extensions.get<ObjectStoreCallTag>();
  }

  friend bool operator==(const ObjectStoreCallTag&, const ObjectStoreCallTag&) = default;
};

inline std::string_view label_text(ObjectStoreComponent component) {
  switch (component) {
    case ObjectStoreComponent::Db: return "db";
    case ObjectStoreComponent::Reader: return "reader";
    case ObjectStoreComponent::Gc: return "gc";
    case ObjectStoreComponent::Compactor: return "compactor";
  }
  return "db";
}

}  // namespace voreldb
