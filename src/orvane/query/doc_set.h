// The document-set interface of postings and scorers: a cursor over
// increasing document ids of one segment that ends on `DOC_END`, and the
// scoring cursor built on it.
//
// A freshly built cursor already stands on its first document. Exact types
// of boxed cursors are recovered with dynamic_cast; wrappers are distinct
// types, so a wrapper is never taken for the cursor it wraps.
//
// Thread-safety: cursors are thread-compatible.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orvane {

class AliveBitSet;

// The document id that marks the end of a set; every real id is smaller.
inline constexpr std::uint32_t DOC_END = 2147483647;
// The number of ids one `fill_buffer` call writes at most.
inline constexpr std::size_t DOC_BUFFER_LEN = 64;
using DocBuffer = std::array<std::uint32_t, DOC_BUFFER_LEN>;

// The outcome of `DocSet::seek_danger`: either the cursor stands on the
// target, or the target is absent and no document of the set lies in
// [target, lower_bound).
struct SeekDangerOutcome {
  static SeekDangerOutcome present() { return SeekDangerOutcome{true, 0}; }
  static SeekDangerOutcome absent(std::uint32_t lower_bound) {
    return SeekDangerOutcome{false, lower_bound};
  }

  bool is_present = false;
  // Meaningful only when absent.
  std::uint32_t lower_bound = 0;
  friend bool operator==(const SeekDangerOutcome&, const SeekDangerOutcome&) = default;
};

class DocSet {
 public:
  virtual ~DocSet() = default;
  // Moves to the next document and returns it.
  virtual std::uint32_t advance() = 0;
  // Moves to the first document at or after `target` (at most DOC_END) and
  // returns it; `target` must not be below the current document.
  virtual std::uint32_t seek(std::uint32_t target);
  // A probe that may stop early. After an absent outcome the position is
  // unspecified until the next `seek`, or `seek_danger` with a target not
  // below the returned bound.
  virtual SeekDangerOutcome seek_danger(std::uint32_t target);
  // Writes documents from the current one on into `buffer` and returns how
  // many; the cursor then stands on the first document not written.
  virtual std::size_t fill_buffer(DocBuffer& buffer);
  // The current document, DOC_END once exhausted.
  virtual std::uint32_t doc() const = 0;
  // An estimate of the number of documents.
  virtual std::uint32_t size_hint() const = 0;
  // An estimate of the work of walking the cursor.
  virtual std::uint64_t cost() const { return size_hint(); }
  // The documents from the current one on that `alive` keeps; the cursor
  // ends exhausted.
  virtual std::uint32_t count(const AliveBitSet& alive);
  // The documents from the current one on; the cursor ends exhausted.
  virtual std::uint32_t count_including_deleted();
};

// A cursor that also scores its current document. `score` is only called
// while the cursor stands on a real document.
class Scorer : public DocSet {
 public:
  virtual float score() = 0;
};

}  // namespace orvane
