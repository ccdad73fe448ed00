// Filters that let a point read skip a table whose keys certainly do not
// include the one it looks for, and the policies that build and decode them.
//
// A policy has a name that identifies its filters inside a table; the table
// builder keeps one `FilterBuilder` per policy and feeds it every row.
//
// Thread-safety: policies and filters are immutable and safe for concurrent
// access; a builder belongs to one table builder at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "voreldb/error.h"
#include "voreldb/format/row_entry.h"

namespace voreldb {

// Supplied by an embedding application that wants prefix filtering. Not the
// key-prefix segment extractor of the manifest (prefix_extractor.h).
class FilterPrefixExtractor {
 public:
  virtual ~FilterPrefixExtractor() = default;
  // Length of the key's filtering prefix, or none; never above the key length.
  virtual std::optional<std::size_t> prefix_len(quarn::base::ByteView key) const = 0;
};

struct FilterQuery {
  enum class Target : std::uint8_t { Key = 0, Prefix = 1 };
  Target target = Target::Key;
  quarn::base::Bytes bytes;
  // Caller-supplied context, handed to filters unchanged.
  std::optional<quarn::base::Bytes> context;

  static FilterQuery key(quarn::base::Bytes key) { return {Target::Key, std::move(key), std::nullopt}; }
  static FilterQuery prefix(quarn::base::Bytes prefix) { return {Target::Prefix, std::move(prefix), std::nullopt}; }
  FilterQuery with_context(std::optional<quarn::base::Bytes> ctx) && {
    context = std::move(ctx);
    return std::move(*this);
  }
};

class Filter {
 public:
  virtual ~Filter() = default;
  // False only when the item is certainly absent.
  virtual bool might_match(const FilterQuery& query) const = 0;
  virtual void encode(std::vector<std::uint8_t>& out) const = 0;
  // Bytes the filter occupies, for cache accounting.
  virtual std::size_t size() const = 0;
  // An equal filter whose memory is exactly its own.
  virtual std::shared_ptr<const Filter> clamp_allocated_size() const = 0;
};

using SharedFilter = std::shared_ptr<const Filter>;

class FilterBuilder {
 public:
  virtual ~FilterBuilder() = default;
  virtual void add_entry(const RowEntry& row) = 0;
  virtual SharedFilter build() && = 0;
};

class FilterPolicy {
 public:
  virtual ~FilterPolicy() = default;
  virtual const std::string& name() const = 0;
  virtual std::unique_ptr<FilterBuilder> builder() const = 0;
  // Decodes a stored filter; malformed bytes are a data error.
  virtual std::expected<SharedFilter, VorelDBError> decode(quarn::base::ByteView bytes) const = 0;
  // Encoded size in bytes of a filter for `num_keys` keys.
  virtual std::size_t estimate_size(std::uint64_t num_keys) const = 0;
};

using SharedFilterPolicy = std::shared_ptr<const FilterPolicy>;

struct NamedFilter {
  std::string name;
  SharedFilter filter;
};

using NamedFilters = std::vector<NamedFilter>;
using SharedNamedFilters = std::shared_ptr<const NamedFilters>;

}  // namespace voreldb
