#include "voreldb/bytes_range.h"

#include <vector>

namespace voreldb {

using Bound = BytesRange::Bound;
using Kind = Bound::Kind;
using quarn::base::ByteView;
using quarn::base::compare_bytes;

namespace {

ByteView key_of(const Bound& bound) { return ByteView(bound.key.data(), bound.key.size()); }

}  // namespace

bool BytesRange::is_empty(const Bound& start, const Bound& end) {
  if (start.kind == Kind::Unbounded || end.kind == Kind::Unbounded) return false;
  const auto order = compare_bytes(key_of(start), key_of(end));
  if (order > 0) return true;
  if (order == 0) return start.kind == Kind::Excluded || end.kind == Kind::Excluded;
  return false;
}

std::expected<BytesRange, std::string> BytesRange::make(Bound start, Bound end) {
  if (is_empty(start, end)) return std::unexpected(std::string("Range must be non-empty"));
  return BytesRange{std::move(start), std::move(end)};
}

std::expected<BytesRange, std::string> BytesRange::from_slice(ByteView a, ByteView b) {
  return make(Bound::included(std::vector<std::uint8_t>(a.begin(), a.end())),
              Bound::included(std::vector<std::uint8_t>(b.begin(), b.end())));
}

bool BytesRange::contains(ByteView key) const {
  if (start.kind != Kind::Unbounded) {
    const auto order = compare_bytes(key, key_of(start));
    if (order < 0 || (order == 0 && start.kind == Kind::Excluded)) return false;
  }
  if (end.kind != Kind::Unbounded) {
    const auto order = compare_bytes(key, key_of(end));
    if (order > 0 || (order == 0 && end.kind == Kind::Excluded)) return false;
  }
  return true;
}

const Bound& later_start(const Bound& a, const Bound& b) {
  if (a.kind == Kind::Unbounded) return b;
  if (b.kind == Kind::Unbounded) return a;
  const auto order = compare_bytes(key_of(a), key_of(b));
  if (order != 0) return order > 0 ? a : b;
  // At one key an excluded start begins later than an included one.
  return a.kind == Kind::Excluded ? a : b;
}

const Bound& earlier_end(const Bound& a, const Bound& b) {
  if (a.kind == Kind::Unbounded) return b;
  if (b.kind == Kind::Unbounded) return a;
  const auto order = compare_bytes(key_of(a), key_of(b));
  if (order != 0) return order < 0 ? a : b;
  return a.kind == Kind::Excluded ? a : b;
}

std::optional<BytesRange> intersect(const BytesRange& a, const BytesRange& b) {
  const Bound& start = later_start(a.start, b.start);
  const Bound& end = earlier_end(a.end, b.end);
  if (BytesRange::is_empty(start, end)) return std::nullopt;
  return BytesRange{start, end};
}

bool intersects(const BytesRange& a, const BytesRange& b) {
  return !BytesRange::is_empty(later_start(a.start, b.start), earlier_end(a.end, b.end));
}

}  // namespace voreldb
