// Sets of unsigned 64-bit ids and their stored form.
//
// Stored form: the portable serialisation of a 64-bit Roaring bitmap. A u64
// little-endian count of 32-bit buckets, then per bucket, ascending by the
// high 32 bits of its ids, those bits as u32 little-endian and the bucket's
// portable 32-bit Roaring bitmap of the low halves. Our writer never emits run
// containers or empty buckets; the reader accepts array, bitmap and run
// containers and checks every count, offset and order before it trusts them.
//
// Thread-compatible: const methods may be called concurrently.
#pragma once

#include <roaring/roaring.hh>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"

namespace quarn::db::encoding::v1 {

class IdSet {
 public:
  IdSet() = default;
  IdSet(std::initializer_list<std::uint64_t> ids);
  static IdSet from_ids(std::span<const std::uint64_t> ids);

  // Returns whether the set changed.
  bool insert(std::uint64_t id);
  bool erase(std::uint64_t id);
  bool contains(std::uint64_t id) const;
  std::uint64_t size() const;
  bool empty() const { return buckets_.empty(); }
  // The ids in ascending order.
  std::vector<std::uint64_t> to_vector() const;
  // Calls `visit` with every id in ascending order, without a copy.
  template <class Visit>
  void for_each_id(Visit&& visit) const {
    for (const auto& [high, bitmap] : buckets_) {
      for (const std::uint32_t low : bitmap) visit((static_cast<std::uint64_t>(high) << 32) | low);
    }
  }

  // Buckets by the high 32 bits of their ids; no bucket is empty.
  const std::map<std::uint32_t, Roaring>& buckets() const { return buckets_; }

  friend bool operator==(const IdSet& a, const IdSet& b);

 private:
  friend class IdSetCodec;
  std::map<std::uint32_t, Roaring> buckets_;
};

// The strict codec of the stored form.
class IdSetCodec {
 public:
  // Plans the stored form of `set`: the exact size is known before writing.
  explicit IdSetCodec(const IdSet& set);
  std::size_t encoded_size() const { return size_; }
  // Writes exactly encoded_size() bytes at `out`.
  void write(std::uint8_t* out) const;

  // Reads exactly one stored id set spanning all of `bytes`. The error is the
  // decoder's own message.
  static std::expected<IdSet, std::string> read(base::ByteView bytes);

 private:
  struct Container {
    std::uint16_t key;
    std::uint32_t cardinality;
  };
  struct Bucket {
    std::uint32_t high;
    const Roaring* bitmap;
    std::vector<Container> containers;
  };
  std::vector<Bucket> plan_;
  std::size_t size_ = 0;
};

// The value of the equality-like index rows and of the edge pair rows.
struct SecondaryEqualityValue {
  static base::Bytes encode_ids(const IdSet& ids);
  // Fails with Io ("id set failed to decode: ...") on malformed bytes.
  static std::expected<IdSet, EncodingError> decode(base::ByteView bytes);
};

// The Io error of an id set that failed to decode.
EncodingError id_set_decode_error(const std::string& reason);

}  // namespace quarn::db::encoding::v1
