// The reusable key buffer of the postings hash maps while a segment is
// indexed: the field number (u32 big-endian), then the value bytes. Clearing
// and setting only truncate and overwrite, so one buffer serves every value
// of a segment without allocating.
//
// JSON values carry a 4-byte path id from `PathToUnorderedId` instead of
// their path; `PathToUnorderedId` maps the ids to sorted order when the
// segment is written.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/common/date_time.h"
#include "orvane/schema/field.h"
#include "orvane/schema/ip_addr.h"
#include "orvane/schema/value_type.h"

namespace orvane {

class IndexingTerm {
 public:
  static constexpr std::size_t kFieldBytes = 4;

  IndexingTerm() : data_(kFieldBytes, 0) {}

  // Drops the value bytes (the buffer must hold exactly the field bytes;
  // anything else is a program fault) and writes the field number.
  void clear_with_field(Field field);
  // Keeps the first `n` value bytes.
  void truncate_value_bytes(std::size_t n);

  void set_u64(std::uint64_t value);
  void set_i64(std::int64_t value);
  void set_f64(double value);
  void set_bool(bool value);
  // Whole seconds, the order-preserving i64 form.
  void set_date(DateTime value);
  void set_bytes(std::span<const std::uint8_t> bytes);
  void set_ip_addr(const Ipv6Addr& address);

  // A type code and the 8-byte order-preserving value, after what is there.
  void append_type_and_fast_value(std::uint64_t value) { append_typed(Type::U64, value); }
  void append_type_and_fast_value(std::int64_t value);
  void append_type_and_fast_value(double value);
  void append_type_and_fast_value(bool value) { append_typed(Type::Bool, value ? 1 : 0); }
  void append_type_and_fast_value(DateTime value);
  void append_bytes(std::span<const std::uint8_t> bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }
  void append_path_id(std::uint32_t id);
  void append_type_code(Type type) { data_.push_back(type_code(type)); }

  Field field() const;
  std::span<const std::uint8_t> value_bytes() const { return std::span(data_).subspan(kFieldBytes); }
  // The whole buffer: the hash-map key.
  std::span<const std::uint8_t> serialized_term() const { return data_; }

 private:
  void set_fast_value(std::uint64_t encoded);
  void append_typed(Type type, std::uint64_t encoded);

  std::vector<std::uint8_t> data_;
};

// Path text (with its 0x01 separators) to an id handed out in first-seen
// order.
class PathToUnorderedId {
 public:
  std::uint32_t get_or_allocate_unordered_id(std::string_view path);
  std::uint32_t insert_new_path(std::string_view path);
  std::size_t len() const { return map_.size(); }

  // Indexed by unordered id: the path's position in byte order.
  std::vector<std::uint32_t> unordered_id_to_ordered_id() const;
  // All paths in byte order.
  std::vector<std::string> ordered_id_to_path() const;

 private:
  // 64-bit FNV-1a over the text and one 0xFF byte.
  struct PathHash {
    std::size_t operator()(const std::string& path) const;
    std::size_t operator()(std::string_view path) const;
    using is_transparent = void;
  };
  std::unordered_map<std::string, std::uint32_t, PathHash, std::equal_to<>> map_;
};

}  // namespace orvane
