#include "orvane/indexer/indexing_term.h"

#include <algorithm>

#include "base/endian.h"
#include "base/fnv.h"
#include "base/program_fault.h"
#include "orvane/schema/term.h"

namespace orvane {

void IndexingTerm::clear_with_field(Field field) {
  data_.resize(std::min(data_.size(), kFieldBytes));
  quarn::base::check_invariant(data_.size() == kFieldBytes, "assertion failed: self.is_empty()");
  quarn::base::store_be<std::uint32_t>(data_.data(), field.field_id());
}

void IndexingTerm::truncate_value_bytes(std::size_t n) {
  data_.resize(std::min(data_.size(), kFieldBytes + n));
}

Field IndexingTerm::field() const {
  return Field::from_field_id(quarn::base::load_be<std::uint32_t>(data_.data()));
}

void IndexingTerm::set_fast_value(std::uint64_t encoded) {
  data_.resize(kFieldBytes + 8);
  quarn::base::store_be<std::uint64_t>(data_.data() + kFieldBytes, encoded);
}

void IndexingTerm::append_typed(Type type, std::uint64_t encoded) {
  data_.push_back(type_code(type));
  std::uint8_t bytes[8];
  quarn::base::store_be<std::uint64_t>(bytes, encoded);
  data_.insert(data_.end(), bytes, bytes + 8);
}

void IndexingTerm::set_u64(std::uint64_t value) { set_fast_value(value); }
void IndexingTerm::set_i64(std::int64_t value) { set_fast_value(i64_to_u64(value)); }
void IndexingTerm::set_f64(double value) { set_fast_value(f64_to_u64(value)); }
void IndexingTerm::set_bool(bool value) { set_fast_value(value ? 1 : 0); }
void IndexingTerm::set_date(DateTime value) { set_fast_value(i64_to_u64(date_term_nanos(value))); }

void IndexingTerm::set_bytes(std::span<const std::uint8_t> bytes) {
  data_.resize(kFieldBytes);
  append_bytes(bytes);
}

void IndexingTerm::set_ip_addr(const Ipv6Addr& address) { set_bytes(address.octets); }

void IndexingTerm::append_type_and_fast_value(std::int64_t value) { append_typed(Type::I64, i64_to_u64(value)); }
void IndexingTerm::append_type_and_fast_value(double value) { append_typed(Type::F64, f64_to_u64(value)); }
void IndexingTerm::append_type_and_fast_value(DateTime value) {
  append_typed(Type::Date, i64_to_u64(date_term_nanos(value)));
}

void IndexingTerm::append_path_id(std::uint32_t id) {
  std::uint8_t bytes[4];
  quarn::base::store_be<std::uint32_t>(bytes, id);
  data_.insert(data_.end(), bytes, bytes + 4);
}

std::size_t PathToUnorderedId::PathHash::operator()(std::string_view path) const {
  quarn::base::Fnv1a64 hash;
  hash.update(quarn::base::ByteView(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
  hash.update_u8(0xFF);
  return static_cast<std::size_t>(hash.value());
}

std::size_t PathToUnorderedId::PathHash::operator()(const std::string& path) const {
  return (*this)(std::string_view(path));
}

std::uint32_t PathToUnorderedId::get_or_allocate_unordered_id(std::string_view path) {
  const auto it = map_.find(path);
  if (it != map_.end()) return it->second;
  return insert_new_path(path);
}

std::uint32_t PathToUnorderedId::insert_new_path(std::string_view path) {
  const auto id = static_cast<std::uint32_t>(map_.size());
  map_.emplace(std::string(path), id);
  return id;
}

std::vector<std::uint32_t> PathToUnorderedId::unordered_id_to_ordered_id() const {
  std::vector<std::pair<std::string_view, std::uint32_t>> sorted(map_.begin(), map_.end());
  std::ranges::sort(sorted);  // std::string_view compares bytes as unsigned chars
  std::vector<std::uint32_t> result(sorted.size());
  for (std::size_t ordered = 0; ordered < sorted.size(); ++ordered) {
    result[sorted[ordered].second] = static_cast<std::uint32_t>(ordered);
  }
  return result;
}

std::vector<std::string> PathToUnorderedId::ordered_id_to_path() const {
  std::vector<std::string> paths;
  paths.reserve(map_.size());
  for (const auto& [path, id] : map_) paths.push_back(path);
  std::ranges::sort(paths);
  return paths;
}

}  // namespace orvane
