// Builds a transducer from keys given in strictly increasing order, in one
// pass, with memory bounded by the longest key plus a fixed node cache.
//
// Prefixes are shared because keys arrive in order; suffixes are shared
// because every finished node is looked up in a cache of recently written
// nodes (`Registry`) before it is written. Nodes are written as soon as no
// later key can reach them, to a byte sink whose count starts at 0 with the
// header: node addresses are positions in that count.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "orvane/common/writer.h"
#include "orvane/fst/error.h"
#include "orvane/fst/node.h"

namespace orvane::fst {

struct RegistryCell {
  BuilderNode node;
  std::uint64_t addr = kNoneAddress;
};

// A fixed table of buckets of cells; each bucket keeps its most recently used
// nodes, most recent first.
class Registry {
 public:
  static constexpr std::size_t kTableSize = 10'000;
  static constexpr std::size_t kMruSize = 2;

  Registry(std::size_t table_size, std::size_t mru_size);

  struct Entry {
    enum class Kind : std::uint8_t { Found, NotFound, Rejected } kind;
    // Found: where the equal node was written.
    std::uint64_t addr = kNoneAddress;
    // NotFound: the cell now holding the node, to be given its address.
    RegistryCell* cell = nullptr;
  };
  Entry entry(const BuilderNode& node);

  static std::uint64_t hash(const BuilderNode& node);

 private:
  std::vector<RegistryCell> cells_;
  std::size_t table_size_;
  std::size_t mru_size_;
};

class Builder {
 public:
  // Writes the header (version 2, then `ty`) to `output`.
  static BuildResult<Builder> new_type(std::unique_ptr<TerminatingWrite> output, std::uint64_t ty);

  // Adds `key` with `output`. A key equal to the previous one fails with
  // DuplicateKey, a smaller one with KeyOutOfOrder; either leaves the builder
  // as it was. After an I/O error the builder must be dropped.
  BuildResult<void> insert(ByteView key, std::uint64_t output);

  // Writes the remaining nodes and the trailer, flushes, and hands back the
  // output.
  BuildResult<std::unique_ptr<TerminatingWrite>> into_inner() &&;

  // Bytes written so far, header included.
  std::uint64_t bytes_written() const { return wtr_.written_bytes(); }

 private:
  struct LastTransition {
    std::uint8_t input;
    std::uint64_t output;
  };
  struct Unfinished {
    BuilderNode node;
    std::optional<LastTransition> last;
  };

  explicit Builder(std::unique_ptr<TerminatingWrite> output);

  // The prefix of `key` already on the stack and the part of `output` left
  // once the pending transitions along it took their share.
  std::pair<std::size_t, std::uint64_t> find_common_prefix_and_set_output(ByteView key, std::uint64_t output);
  void add_suffix(ByteView bytes, std::uint64_t output);
  BuildResult<void> compile_from(std::size_t depth);
  BuildResult<std::uint64_t> compile(const BuilderNode& node);

  CountingWriter wtr_;
  std::vector<Unfinished> unfinished_;
  Registry registry_;
  std::optional<std::vector<std::uint8_t>> last_key_;
  std::uint64_t last_address_ = kNoneAddress;
  std::uint64_t len_ = 0;
  std::vector<std::uint8_t> node_buffer_;
};

// The map form of the builder: transducer type 0.
class MapBuilder {
 public:
  static BuildResult<MapBuilder> create(std::unique_ptr<TerminatingWrite> output);
  BuildResult<void> insert(ByteView key, std::uint64_t value) { return builder_.insert(key, value); }
  BuildResult<std::unique_ptr<TerminatingWrite>> into_inner() && { return std::move(builder_).into_inner(); }
  std::uint64_t bytes_written() const { return builder_.bytes_written(); }

 private:
  explicit MapBuilder(Builder builder) : builder_(std::move(builder)) {}
  Builder builder_;
};

}  // namespace orvane::fst
