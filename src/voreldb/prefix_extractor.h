// The optional key-prefix segment extractor.
//
// A configured extractor splits the key space into segments by key prefix;
// each segment has an LSM tree of its own in the manifest, which records the
// extractor's name. The engine ships no extractor; hosts may configure one.
//
// Thread-safety: implementations must be safe for concurrent access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace voreldb {

// What `prefix_len` is asked about: a row key (tag 0) or a segment prefix
// the manifest stored (tag 1).
struct PrefixExtractorInput {
  enum class Tag : std::uint8_t { RowKey = 0, SegmentPrefix = 1 };
  Tag tag = Tag::RowKey;
  quarn::base::ByteView bytes;
};

class PrefixExtractor {
 public:
  virtual ~PrefixExtractor() = default;
  virtual std::string name() const = 0;
  // The length of the input's segment prefix, or none.
  virtual std::optional<std::size_t> prefix_len(const PrefixExtractorInput& input) const = 0;
};

}  // namespace voreldb
