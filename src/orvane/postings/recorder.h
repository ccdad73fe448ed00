// What the postings writers keep per term while a segment is indexed.
//
// Every term of a segment is a key of the indexing context's arena hash map
// whose value is one of three fixed-size recorders. A recorder appends the
// term's occurrences to an arena byte list of VInts:
//
// | recorder               | per document                                   |
// |------------------------|------------------------------------------------|
// | DocIdRecorder          | document delta                                 |
// | TermFrequencyRecorder  | document delta, then the term frequency        |
// | TfAndPositionRecorder  | document delta, each position + 1, then 0      |
//
// The document delta is relative to the previous document of the term (0
// for the first). A document is closed only when the term meets the next
// one, so the last document's frequency (or end marker) is not in the list:
// the replay takes it from the recorder.
//
// Thread-safety: thread-compatible; one segment writer owns a context.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/program_fault.h"
#include "orvane/common/binary.h"
#include "orvane/indexer/indexing_term.h"
#include "orvane/stacker/arena_hashmap.h"
#include "orvane/stacker/expull.h"
#include "orvane/stacker/memory_arena.h"

namespace orvane {

// The term index, the arena of the recorders' lists and the JSON path ids
// shared by all postings writers of a segment.
struct IndexingContext {
  explicit IndexingContext(std::size_t table_size = SharedArenaHashMap::kDefaultCapacity) : term_index(table_size) {}

  SharedArenaHashMap term_index;
  MemoryArena arena;
  PathToUnorderedId path_to_unordered_id;

  std::size_t mem_usage() const { return term_index.mem_usage() + arena.mem_usage(); }
};

// Kept by the caller per field and document (per path for JSON fields):
// the tokens indexed so far and where the next value's positions start.
struct IndexingPosition {
  std::uint32_t num_tokens = 0;
  std::uint32_t end_position = 0;
};

// Buffers lent to each recorder's replay in turn, so a field's replay
// allocates once.
struct BufferLender {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> u32s;

  std::vector<std::uint8_t>& lend_bytes() {
    bytes.clear();
    return bytes;
  }
  std::vector<std::uint32_t>& lend_u32s() {
    u32s.clear();
    return u32s;
  }
};

namespace recorder_detail {

// The list record is packed (alignment 1), so the recorders' members bind
// to references directly.
inline void append_vint(ExpUnrolledLinkedList& list, MemoryArena& arena, std::uint32_t value) {
  std::uint8_t buffer[10];
  const std::size_t len = VInt{value}.serialize_into(std::span<std::uint8_t, 10>(buffer, 10));
  ExpUnrolledLinkedListWriter(list, arena).extend_from_slice(std::span<const std::uint8_t>(buffer, len));
}

// Appends the gap from the current document to `doc`; returns `doc`, the
// new current document.
inline std::uint32_t append_doc(ExpUnrolledLinkedList& list, MemoryArena& arena, std::uint32_t current_doc,
                                std::uint32_t doc) {
  append_vint(list, arena, doc - current_doc);
  return doc;
}

// The whole list, copied into the lent byte buffer.
inline ByteView read_list(const ExpUnrolledLinkedList& list, const MemoryArena& arena, BufferLender& lender) {
  std::vector<std::uint8_t>& buffer = lender.lend_bytes();
  list.read_to_end(arena, buffer);
  return ByteView(buffer);
}

// The lists are written by the recorders themselves, so a VInt that does
// not decode is a program fault.
inline std::uint32_t next_vint(ByteView& data) {
  auto value = read_u32_vint(data);
  if (!value) quarn::base::program_fault("corrupt recorder list: " + value.error().message());
  return *value;
}

}  // namespace recorder_detail

// Documents only.
struct [[gnu::packed]] DocIdRecorder {
  static constexpr bool kHasTermFreq = false;

  ExpUnrolledLinkedList stack;
  std::uint32_t current_doc_ = 0;

  std::uint32_t current_doc() const { return current_doc_; }
  void new_doc(std::uint32_t doc, MemoryArena& arena) {
    current_doc_ = recorder_detail::append_doc(stack, arena, current_doc_, doc);
  }
  void record_position(std::uint32_t, MemoryArena&) {}
  void close_doc(MemoryArena&) {}
  std::optional<std::uint32_t> term_doc_freq() const { return std::nullopt; }

  // Calls `sink.write_doc(doc, 0, no deltas)` for every document.
  template <typename Sink>
  void serialize(const MemoryArena& arena, Sink& sink, BufferLender& lender) const {
    ByteView data = recorder_detail::read_list(stack, arena, lender);
    std::uint32_t doc = 0;
    while (!data.empty()) {
      doc += recorder_detail::next_vint(data);
      sink.write_doc(doc, 0, std::span<const std::uint32_t>());
    }
  }
};

// The list and counters of the recorders that keep frequencies.
struct [[gnu::packed]] CountingRecorderBase {
  ExpUnrolledLinkedList stack;
  std::uint32_t current_doc_ = 0;
  std::uint32_t term_doc_freq_ = 0;

  std::uint32_t current_doc() const { return current_doc_; }
  void new_doc(std::uint32_t doc, MemoryArena& arena) {
    current_doc_ = recorder_detail::append_doc(stack, arena, current_doc_, doc);
    ++term_doc_freq_;
  }
  std::optional<std::uint32_t> term_doc_freq() const { return std::uint32_t{term_doc_freq_}; }
};

// Documents and term frequencies.
struct [[gnu::packed]] TermFrequencyRecorder : CountingRecorderBase {
  static constexpr bool kHasTermFreq = true;

  std::uint32_t current_tf_ = 0;

  void record_position(std::uint32_t, MemoryArena&) { ++current_tf_; }
  void close_doc(MemoryArena& arena) {
    recorder_detail::append_vint(stack, arena, current_tf_);
    current_tf_ = 0;
  }

  template <typename Sink>
  void serialize(const MemoryArena& arena, Sink& sink, BufferLender& lender) const {
    ByteView data = recorder_detail::read_list(stack, arena, lender);
    std::uint32_t doc = 0;
    while (!data.empty()) {
      doc += recorder_detail::next_vint(data);
      // The last document is still open: its frequency is the recorder's.
      const std::uint32_t tf = data.empty() ? current_tf_ : recorder_detail::next_vint(data);
      sink.write_doc(doc, tf, std::span<const std::uint32_t>());
    }
  }
};

// Documents, term frequencies and positions.
struct [[gnu::packed]] TfAndPositionRecorder : CountingRecorderBase {
  static constexpr bool kHasTermFreq = true;
  static constexpr std::uint32_t kEndMarker = 0;

  void record_position(std::uint32_t position, MemoryArena& arena) {
    recorder_detail::append_vint(stack, arena, position + 1u);
  }
  void close_doc(MemoryArena& arena) { recorder_detail::append_vint(stack, arena, kEndMarker); }

  // Each document's deltas: its first position, then the gaps.
  template <typename Sink>
  void serialize(const MemoryArena& arena, Sink& sink, BufferLender& lender) const {
    std::vector<std::uint32_t>& deltas = lender.lend_u32s();
    ByteView data = recorder_detail::read_list(stack, arena, lender);
    std::uint32_t doc = 0;
    while (!data.empty()) {
      doc += recorder_detail::next_vint(data);
      deltas.clear();
      std::uint32_t previous = 1;
      while (!data.empty()) {
        const std::uint32_t value = recorder_detail::next_vint(data);
        if (value == kEndMarker) break;
        deltas.push_back(value - previous);
        previous = value;
      }
      sink.write_doc(doc, static_cast<std::uint32_t>(deltas.size()), std::span<const std::uint32_t>(deltas));
    }
  }
};

static_assert(std::is_trivially_copyable_v<DocIdRecorder>);
static_assert(std::is_trivially_copyable_v<TermFrequencyRecorder>);
static_assert(std::is_trivially_copyable_v<TfAndPositionRecorder>);

}  // namespace orvane
