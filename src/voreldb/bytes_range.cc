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

std::strong_ordering cmp_bound(const Bound& a, const Bound& b, bool as_start) {
  using std::strong_ordering;
  const bool a_unbounded = a.kind == Kind::Unbounded;
  const bool b_unbounded = b.kind == Kind::Unbounded;
  if (a_unbounded && b_unbounded) return strong_ordering::equal;
  if (a_unbounded) return as_start ? strong_ordering::less : strong_ordering::greater;
  if (b_unbounded) return as_start ? strong_ordering::greater : strong_ordering::less;
  const auto order = compare_bytes(key_of(a), key_of(b));
  if (order != 0) return order;
  if (a.kind == b.kind) return strong_ordering::equal;
  // One included, one excluded at the same key.
  const bool a_first = (a.kind == Kind::Included) == as_start;
  return a_first ? strong_ordering::less : strong_ordering::greater;
}

std::optional<std::vector<std::uint8_t>> increment_prefix(ByteView prefix) {
  std::vector<std::uint8_t> out(prefix.begin(), prefix.end());
  while (!out.empty()) {
    if (out.back() != 0xFF) {
      ++out.back();
      return out;
    }
    out.pop_back();
  }
  return std::nullopt;
}

namespace {

Bound prefixed(ByteView prefix, const Bound& bound) {
  std::vector<std::uint8_t> key(prefix.begin(), prefix.end());
  key.insert(key.end(), bound.key.begin(), bound.key.end());
  return Bound{bound.kind, std::move(key)};
}

Bound prefix_start(ByteView prefix, const Bound& start) {
  if (start.kind != Kind::Unbounded) return prefixed(prefix, start);
  if (prefix.empty()) return Bound::unbounded();
  return Bound::included(std::vector<std::uint8_t>(prefix.begin(), prefix.end()));
}

Bound prefix_end(ByteView prefix, const Bound& end) {
  if (end.kind != Kind::Unbounded) return prefixed(prefix, end);
  auto next = increment_prefix(prefix);
  if (!next) return Bound::unbounded();
  return Bound::excluded(std::move(*next));
}

}  // namespace

std::expected<BytesRange, std::string> from_prefix_and_subrange(ByteView prefix, const Bound& start,
                                                                const Bound& end) {
  return BytesRange::make(prefix_start(prefix, start), prefix_end(prefix, end));
}

BytesRange from_prefix(ByteView prefix) {
  // Never empty: the end, when bounded, lies above every key with the prefix.
  return BytesRange{prefix_start(prefix, Bound::unbounded()), prefix_end(prefix, Bound::unbounded())};
}

bool intersects(const BytesRange& a, const BytesRange& b) {
  return !BytesRange::is_empty(later_start(a.start, b.start), earlier_end(a.end, b.end));
}

}  // namespace voreldb
