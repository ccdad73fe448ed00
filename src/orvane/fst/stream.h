// Ascending streams over a transducer's keys, from an optional lower bound.
//
//   auto stream = QUARN_TRY(StreamBuilder(fst).ge(key).into_stream());
//   while (auto pair = QUARN_TRY(stream.next())) { ... pair->first, pair->second ... }
//
// Only the accept-everything automaton and the ascending direction exist. A
// stream reads nodes as it goes, so each step can meet damaged bytes and
// fail with BadFormat.
//
// Thread-safety: a stream belongs to one caller; it shares the transducer's
// immutable bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "orvane/fst/fst.h"

namespace orvane::fst {

// The automaton that accepts every key.
struct AlwaysMatch {};

class Bound {
 public:
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };

  static Bound included(ByteView key) { return Bound(Kind::Included, key); }
  static Bound excluded(ByteView key) { return Bound(Kind::Excluded, key); }
  static Bound unbounded() { return Bound(Kind::Unbounded, {}); }

  Kind kind() const { return kind_; }
  const std::vector<std::uint8_t>& key() const { return key_; }
  // Whether `key` lies past this bound taken as an upper bound.
  bool exceeded_by(ByteView key) const;
  // Whether this bound, taken as a lower bound, admits the empty key.
  bool admits_empty() const;

 private:
  Bound(Kind kind, ByteView key) : kind_(kind), key_(key.begin(), key.end()) {}
  Kind kind_;
  std::vector<std::uint8_t> key_;
};

// The bytes of the current key: 128 bytes of room at first, doubled when
// full.
class Buffer {
 public:
  Buffer() : buf_(128, 0) {}
  void push(std::uint8_t byte);
  void pop();
  void clear() { len_ = 0; }
  ByteView get() const { return ByteView(buf_.data(), len_); }
  std::size_t capacity() const { return buf_.size(); }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t len_ = 0;
};

// One frame of the walk: a node and the next transition to follow from it.
struct StreamState {
  Node node;
  std::size_t trans = 0;
  bool done = false;
  std::uint64_t out = 0;
};

class StreamWithState {
 public:
  // Positions the stream at the first key admitted by `min`; it ends at the
  // first key past `max`.
  static std::expected<StreamWithState, Error> create(const Fst& fst, AlwaysMatch aut, const Bound& min, Bound max);

  // The next (key, output) in ascending order, or none at the end; the key
  // stays valid until the next call.
  std::expected<std::optional<std::pair<ByteView, std::uint64_t>>, Error> next();

 private:
  StreamWithState(const Fst& fst, Bound max) : fst_(fst), end_at_(std::move(max)) {}
  std::expected<void, Error> seek_min(const Bound& min);
  std::expected<StreamState, Error> frame_for(std::uint64_t address, std::uint64_t out) const;

  Fst fst_;
  Buffer inp_;
  std::optional<std::uint64_t> empty_output_;
  std::vector<StreamState> stack_;
  Bound end_at_;
};

// The map-level stream: pairs of key and output.
class Stream {
 public:
  explicit Stream(StreamWithState inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<std::pair<ByteView, std::uint64_t>>, Error> next() { return inner_.next(); }

 private:
  StreamWithState inner_;
};

class StreamBuilder {
 public:
  explicit StreamBuilder(const Fst& fst, AlwaysMatch aut = {}) : fst_(fst), aut_(aut) {}
  // Starts at `key` itself when present, else at the next greater key.
  StreamBuilder& ge(ByteView key) {
    min_ = Bound::included(key);
    return *this;
  }
  std::expected<Stream, Error> into_stream() const;

 private:
  const Fst& fst_;
  AlwaysMatch aut_;
  Bound min_ = Bound::unbounded();
  Bound max_ = Bound::unbounded();
};

}  // namespace orvane::fst
