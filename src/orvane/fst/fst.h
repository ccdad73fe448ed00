// An opened transducer: a map from byte-string keys to u64 outputs held in
// one shared buffer (format in node.h).
//
// Thread-safety: immutable once opened; safe for concurrent access.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "orvane/common/owned_bytes.h"
#include "orvane/fst/error.h"
#include "orvane/fst/node.h"

namespace orvane::fst {

struct FstMeta {
  std::uint64_t version = 0;
  std::uint64_t root_addr = 0;
  std::uint64_t ty = 0;
  std::uint64_t len = 0;

  // The output of the empty key: present when the root is final.
  std::expected<std::optional<std::uint64_t>, Error> empty_final_output(ByteView data) const;
};

class Fst {
 public:
  // Opens `bytes`: at least 32 bytes, version 1 or 2, and a root address that
  // is 0 only for the 32-byte transducer of the empty key alone and otherwise
  // lies in the node area. Fails with BadFormat or VersionMismatch.
  static std::expected<Fst, Error> open(OwnedBytes bytes);

  const FstMeta& meta() const { return meta_; }
  const OwnedBytes& bytes() const { return data_; }
  ByteView as_bytes() const { return data_.as_slice(); }
  // The number of keys.
  std::uint64_t len() const { return meta_.len; }
  std::expected<Node, Error> root() const { return node(meta_.root_addr); }
  std::expected<Node, Error> node(std::uint64_t address) const {
    return Node::decode(data_.as_slice(), meta_.version, address);
  }

 private:
  Fst(OwnedBytes data, FstMeta meta) : data_(std::move(data)), meta_(meta) {}

  OwnedBytes data_;
  FstMeta meta_;
};

}  // namespace orvane::fst
