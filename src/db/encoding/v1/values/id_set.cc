#include "db/encoding/v1/values/id_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "db/encoding/v1/byte_io.h"

namespace quarn::db::encoding::v1 {

namespace {

constexpr std::uint32_t kCookieNoRuns = 12346;
constexpr std::uint32_t kCookieRuns = 12347;
constexpr std::uint32_t kArrayMax = 4096;
constexpr std::size_t kBitmapBytes = 8192;
// Containers of a run-format bitmap carry offsets only from this count on.
constexpr std::uint32_t kNoOffsetThreshold = 4;
constexpr std::size_t kReadBatch = 4096;

std::size_t container_bytes(std::uint32_t cardinality) {
  return cardinality > kArrayMax ? kBitmapBytes : 2 * static_cast<std::size_t>(cardinality);
}

// Reads the values of a 32-bit bitmap in ascending batches.
template <typename Fn>
void for_each_batch(const Roaring& bitmap, Fn&& fn) {
  roaring_uint32_iterator_t it;
  roaring_init_iterator(&bitmap.roaring, &it);
  std::uint32_t batch[kReadBatch];
  while (true) {
    const std::uint32_t n = roaring_read_uint32_iterator(&it, batch, kReadBatch);
    if (n == 0) break;
    fn(std::span<const std::uint32_t>(batch, n));
  }
}

// A bounded little-endian reader over untrusted bytes.
class Reader {
 public:
  explicit Reader(base::ByteView bytes) : bytes_(bytes) {}
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool has(std::size_t n) const { return n <= remaining(); }
  const std::uint8_t* at() const { return bytes_.data() + pos_; }
  template <typename T>
  T take() {
    const T v = load_le<T>(at());
    pos_ += sizeof(T);
    return v;
  }
  void skip(std::size_t n) { pos_ += n; }

 private:
  base::ByteView bytes_;
  std::size_t pos_ = 0;
};

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Reads one portable 32-bit bitmap into `out`.
std::expected<void, std::string> read_bitmap32(Reader& in, Roaring& out) {
  const std::size_t start = in.position();
  if (!in.has(4)) return fail("truncated bitmap cookie");
  const std::uint32_t cookie = in.take<std::uint32_t>();
  std::uint32_t count = 0;
  bool has_runs = false;
  if (cookie == kCookieNoRuns) {
    if (!in.has(4)) return fail("truncated container count");
    count = in.take<std::uint32_t>();
    if (count > 65536) return fail(fmt::format("container count {} exceeds 65536", count));
  } else if ((cookie & 0xFFFF) == kCookieRuns) {
    count = (cookie >> 16) + 1;
    has_runs = true;
  } else {
    return fail(fmt::format("unknown bitmap cookie {}", cookie));
  }
  const std::uint8_t* run_flags = nullptr;
  if (has_runs) {
    const std::size_t flag_bytes = (count + 7) / 8;
    if (!in.has(flag_bytes)) return fail("truncated run container flags");
    run_flags = in.at();
    in.skip(flag_bytes);
  }
  // Every container needs at least its 4 header bytes: check before reading
  // any count-driven structure.
  if (!in.has(4 * static_cast<std::size_t>(count))) return fail("truncated container headers");
  const std::uint8_t* headers = in.at();
  in.skip(4 * static_cast<std::size_t>(count));
  const bool has_offsets = !has_runs || count >= kNoOffsetThreshold;
  const std::uint8_t* offsets = nullptr;
  if (has_offsets) {
    if (!in.has(4 * static_cast<std::size_t>(count))) return fail("truncated container offsets");
    offsets = in.at();
    in.skip(4 * static_cast<std::size_t>(count));
  }
  std::vector<std::uint32_t> values;
  int previous_key = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint16_t key = load_le<std::uint16_t>(headers + 4 * i);
    const std::uint32_t cardinality = load_le<std::uint16_t>(headers + 4 * i + 2) + 1u;
    if (static_cast<int>(key) <= previous_key) {
      return fail(fmt::format("container keys out of order at container {}", i));
    }
    previous_key = key;
    if (offsets != nullptr) {
      const std::uint32_t offset = load_le<std::uint32_t>(offsets + 4 * i);
      if (offset != in.position() - start) {
        return fail(fmt::format("container {} offset {} does not match its position {}", i, offset,
                                in.position() - start));
      }
    }
    const std::uint32_t high = static_cast<std::uint32_t>(key) << 16;
    const bool is_run = run_flags != nullptr && ((run_flags[i / 8] >> (i % 8)) & 1) != 0;
    if (is_run) {
      if (!in.has(2)) return fail(fmt::format("truncated run count of container {}", i));
      const std::uint16_t runs = in.take<std::uint16_t>();
      if (!in.has(4 * static_cast<std::size_t>(runs))) {
        return fail(fmt::format("truncated runs of container {}", i));
      }
      std::uint32_t total = 0;
      int previous_end = -1;
      for (std::uint16_t r = 0; r < runs; ++r) {
        const std::uint32_t run_start = in.take<std::uint16_t>();
        const std::uint32_t run_end = run_start + in.take<std::uint16_t>();
        if (run_end > 0xFFFF) return fail(fmt::format("run past the container end in container {}", i));
        if (static_cast<int>(run_start) <= previous_end) {
          return fail(fmt::format("runs out of order in container {}", i));
        }
        previous_end = static_cast<int>(run_end);
        total += run_end - run_start + 1;
        out.addRange(high | run_start, static_cast<std::uint64_t>(high | run_end) + 1);
      }
      if (total != cardinality) {
        return fail(fmt::format("run container {} holds {} values, header says {}", i, total,
                                cardinality));
      }
    } else if (cardinality > kArrayMax) {
      if (!in.has(kBitmapBytes)) return fail(fmt::format("truncated bitmap container {}", i));
      values.clear();
      for (std::size_t w = 0; w < kBitmapBytes / 8; ++w) {
        std::uint64_t word = in.take<std::uint64_t>();
        while (word != 0) {
          const int bit = std::countr_zero(word);
          values.push_back(high | static_cast<std::uint32_t>(w * 64 + bit));
          word &= word - 1;
        }
      }
      if (values.size() != cardinality) {
        return fail(fmt::format("bitmap container {} holds {} values, header says {}", i,
                                values.size(), cardinality));
      }
      out.addMany(values.size(), values.data());
    } else {
      if (!in.has(2 * static_cast<std::size_t>(cardinality))) {
        return fail(fmt::format("truncated array container {}", i));
      }
      values.clear();
      int previous = -1;
      for (std::uint32_t k = 0; k < cardinality; ++k) {
        const std::uint16_t low = in.take<std::uint16_t>();
        if (static_cast<int>(low) <= previous) {
          return fail(fmt::format("array container {} values out of order", i));
        }
        previous = low;
        values.push_back(high | low);
      }
      out.addMany(values.size(), values.data());
    }
  }
  return {};
}

}  // namespace

IdSet::IdSet(std::initializer_list<std::uint64_t> ids) {
  for (const std::uint64_t id : ids) insert(id);
}

IdSet IdSet::from_ids(std::span<const std::uint64_t> ids) {
  IdSet set;
  for (const std::uint64_t id : ids) set.insert(id);
  return set;
}

bool IdSet::insert(std::uint64_t id) {
  return buckets_[static_cast<std::uint32_t>(id >> 32)].addChecked(static_cast<std::uint32_t>(id));
}

bool IdSet::erase(std::uint64_t id) {
  const auto it = buckets_.find(static_cast<std::uint32_t>(id >> 32));
  if (it == buckets_.end()) return false;
  const bool removed = it->second.removeChecked(static_cast<std::uint32_t>(id));
  if (it->second.isEmpty()) buckets_.erase(it);
  return removed;
}

bool IdSet::contains(std::uint64_t id) const {
  const auto it = buckets_.find(static_cast<std::uint32_t>(id >> 32));
  return it != buckets_.end() && it->second.contains(static_cast<std::uint32_t>(id));
}

std::uint64_t IdSet::size() const {
  std::uint64_t n = 0;
  for (const auto& [high, bitmap] : buckets_) n += bitmap.cardinality();
  return n;
}

std::vector<std::uint64_t> IdSet::to_vector() const {
  std::vector<std::uint64_t> out;
  out.reserve(size());
  for (const auto& [high, bitmap] : buckets_) {
    const std::uint64_t base = static_cast<std::uint64_t>(high) << 32;
    for_each_batch(bitmap, [&](std::span<const std::uint32_t> batch) {
      for (const std::uint32_t low : batch) out.push_back(base | low);
    });
  }
  return out;
}

bool operator==(const IdSet& a, const IdSet& b) {
  if (a.buckets_.size() != b.buckets_.size()) return false;
  auto ia = a.buckets_.begin();
  for (auto ib = b.buckets_.begin(); ib != b.buckets_.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !(ia->second == ib->second)) return false;
  }
  return true;
}

IdSetCodec::IdSetCodec(const IdSet& set) {
  size_ = 8;
  plan_.reserve(set.buckets_.size());
  for (const auto& [high, bitmap] : set.buckets_) {
    Bucket bucket{high, &bitmap, {}};
    for_each_batch(bitmap, [&](std::span<const std::uint32_t> batch) {
      for (const std::uint32_t low : batch) {
        const auto key = static_cast<std::uint16_t>(low >> 16);
        if (bucket.containers.empty() || bucket.containers.back().key != key) {
          bucket.containers.push_back({key, 0});
        }
        ++bucket.containers.back().cardinality;
      }
    });
    size_ += 4 + 8 + 8 * bucket.containers.size();
    for (const Container& c : bucket.containers) size_ += container_bytes(c.cardinality);
    plan_.push_back(std::move(bucket));
  }
}

void IdSetCodec::write(std::uint8_t* out) const {
  std::uint8_t* p = out;
  store_le<std::uint64_t>(p, plan_.size());
  p += 8;
  for (const Bucket& bucket : plan_) {
    store_le<std::uint32_t>(p, bucket.high);
    p += 4;
    std::uint8_t* const start = p;
    const std::size_t n = bucket.containers.size();
    store_le<std::uint32_t>(p, kCookieNoRuns);
    store_le<std::uint32_t>(p + 4, static_cast<std::uint32_t>(n));
    std::uint8_t* headers = p + 8;
    std::uint8_t* offsets = headers + 4 * n;
    std::uint8_t* body = offsets + 4 * n;
    // Where each container's payload starts; bitmap payloads are zeroed
    // before bits are set.
    std::vector<std::uint8_t*> payload(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Container& c = bucket.containers[i];
      store_le<std::uint16_t>(headers + 4 * i, c.key);
      store_le<std::uint16_t>(headers + 4 * i + 2, static_cast<std::uint16_t>(c.cardinality - 1));
      store_le<std::uint32_t>(offsets + 4 * i, static_cast<std::uint32_t>(body - start));
      payload[i] = body;
      if (c.cardinality > kArrayMax) std::memset(body, 0, kBitmapBytes);
      body += container_bytes(c.cardinality);
    }
    std::size_t index = 0;
    std::uint8_t* cursor = payload.empty() ? nullptr : payload[0];
    for_each_batch(*bucket.bitmap, [&](std::span<const std::uint32_t> batch) {
      for (const std::uint32_t value : batch) {
        const auto key = static_cast<std::uint16_t>(value >> 16);
        const auto low = static_cast<std::uint16_t>(value);
        if (bucket.containers[index].key != key) {
          ++index;
          cursor = payload[index];
        }
        if (bucket.containers[index].cardinality > kArrayMax) {
          payload[index][low / 8] |= static_cast<std::uint8_t>(1u << (low % 8));
        } else {
          store_le<std::uint16_t>(cursor, low);
          cursor += 2;
        }
      }
    });
    p = body;
  }
}

std::expected<IdSet, std::string> IdSetCodec::read(base::ByteView bytes) {
  Reader in(bytes);
  if (!in.has(8)) return fail("truncated bucket count");
  const std::uint64_t buckets = in.take<std::uint64_t>();
  IdSet set;
  std::int64_t previous_high = -1;
  for (std::uint64_t b = 0; b < buckets; ++b) {
    // A bucket needs at least its key and an 8-byte header; this bounds the
    // loop by the input size whatever the count says.
    if (!in.has(12)) return fail(fmt::format("truncated bucket {} of {}", b, buckets));
    const std::uint32_t high = in.take<std::uint32_t>();
    if (static_cast<std::int64_t>(high) <= previous_high) {
      return fail(fmt::format("bucket keys out of order at bucket {}", b));
    }
    previous_high = high;
    Roaring bitmap;
    auto read = read_bitmap32(in, bitmap);
    if (!read) return std::unexpected(std::move(read).error());
    if (!bitmap.isEmpty()) set.buckets_.emplace(high, std::move(bitmap));
  }
  if (in.remaining() != 0) {
    return fail(fmt::format("{} trailing bytes after the id set", in.remaining()));
  }
  return set;
}

base::Bytes SecondaryEqualityValue::encode_ids(const IdSet& ids) {
  const IdSetCodec codec(ids);
  std::vector<std::uint8_t> out(codec.encoded_size());
  codec.write(out.data());
  return base::Bytes(std::move(out));
}

std::expected<IdSet, EncodingError> SecondaryEqualityValue::decode(base::ByteView bytes) {
  auto set = IdSetCodec::read(bytes);
  if (!set) return std::unexpected(id_set_decode_error(set.error()));
  return std::move(set).value();
}

EncodingError id_set_decode_error(const std::string& reason) {
  return EncodingError::io(fmt::format("id set failed to decode: {}", reason));
}

}  // namespace quarn::db::encoding::v1
