// How the caching object-store layer treats a call, decided from the call
// tag the request carries (call_tag.h).
//
// Thread-safety: policies are immutable and safe for concurrent access.
#pragma once

#include <cstdint>
#include <string>

#include "voreldb/objstore/call_tag.h"

namespace voreldb {

enum class GetAction : std::uint8_t {
  Bypass,       // straight to the inner store
  ReadThrough,  // local parts first, misses fetched and saved
  Fill,         // every part fetched from the inner store and saved over the local one
};
enum class HeadAction : std::uint8_t {
  Bypass,
  ReadOnly,     // a local head or the inner store's, never saved
  ReadThrough,  // a local head or the inner store's, saved
};
enum class PutAction : std::uint8_t { Bypass, Cache };

class GetPolicy {
 public:
  virtual ~GetPolicy() = default;
  virtual std::string debug_string() const = 0;
  virtual GetAction get_action(const ObjectStoreCallTag* tag) const = 0;
  virtual HeadAction head_action(const ObjectStoreCallTag* tag) const = 0;
};

class PutPolicy {
 public:
  virtual ~PutPolicy() = default;
  virtual std::string debug_string() const = 0;
  virtual PutAction put_action(const ObjectStoreCallTag* tag) const = 0;
};

// Table reads of the writer and the reader go through the cache; the
// collector's and the compactor's bypass it, as does all log traffic. A tag
// of an object class other than table objects refetches every part (a read
// that must not trust the local copy).
class DefaultGetPolicy final : public GetPolicy {
 public:
  std::string debug_string() const override { return "DefaultGetPolicy"; }
  GetAction get_action(const ObjectStoreCallTag* tag) const override;
  HeadAction head_action(const ObjectStoreCallTag* tag) const override;
};

struct CachePutConfig {
  bool cache_puts = false;

  // CachePutConfig { cache_puts: false }
  std::string debug_string() const;
};

// Writes are cached only when configured, and then only the table uploads
// of the writer and the collector.
class DefaultPutPolicy final : public PutPolicy {
 public:
  explicit DefaultPutPolicy(CachePutConfig put) : put_(put) {}
  // DefaultPutPolicy { put: CachePutConfig { cache_puts: false } }
  std::string debug_string() const override;
  PutAction put_action(const ObjectStoreCallTag* tag) const override;

 private:
  const CachePutConfig put_;
};

}  // namespace voreldb
