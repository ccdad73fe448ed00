// Writing a document store.
//
// `StoreWriter` serializes documents into the current block (document bytes,
// then one u32 start offset per document and the u32 document count) and
// hands each finished block to the `BlockCompressor`, which compresses it,
// writes it, records its checkpoint and, at close, writes the skip index and
// the footer. The compressor runs inline on the caller's thread or on the
// thread "docstore-compressor-thread", fed through a channel of 3 messages.
//
// A block closes right after the document that takes its length plus 8 bytes
// per document over the block size limit. A writer dropped without `close`
// closes the channel and joins its thread, which still writes the skip index
// and footer of the blocks it received; the unsent block is lost.
//
// Thread-safety: thread-compatible; a writer belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "orvane/common/writer.h"
#include "orvane/schema/compact_doc.h"
#include "orvane/schema/schema.h"
#include "orvane/store/compressors.h"
#include "orvane/store/skip_index.h"
#include "orvane/store/store_reader.h"
#include "runtime/channel.h"

namespace orvane {

inline constexpr std::string_view kDocstoreCompressorThreadName = "docstore-compressor-thread";
inline constexpr std::string_view kThreadAlreadyJoined = "Thread already joined.";
inline constexpr std::string_view kCompressingThreadPanicked = "Compressing thread panicked.";
inline constexpr std::string_view kUnidentifiedError = "Unidentified error.";

class BlockCompressorImpl {
 public:
  BlockCompressorImpl(Compressor compressor, std::unique_ptr<TerminatingWrite> output)
      : compressor_(compressor), writer_(std::move(output)) {}

  // REQUIRES: num_docs_in_block >= 1.
  IoResult<void> compress_block_and_write(ByteView block, std::uint32_t num_docs_in_block);
  // Appends the block area of `reader` unchanged and its checkpoints shifted
  // by the documents and bytes already written.
  IoResult<void> stack(const StoreReader& reader);
  // Writes the skip index and the footer and terminates the output.
  IoResult<void> close();

 private:
  Compressor compressor_;
  std::uint32_t first_doc_in_block_ = 0;
  SkipIndexBuilder skip_index_builder_;
  std::vector<std::uint8_t> intermediary_buffer_;
  CountingWriter writer_;
};

struct BlockMessage {
  std::vector<std::uint8_t> block;
  std::uint32_t num_docs_in_block = 0;
};
struct StackMessage {
  StoreReader reader;
};
using BlockCompressorMessage = std::variant<BlockMessage, StackMessage>;

// The compressor thread, its channel and where it leaves its result.
class DedicatedThreadBlockCompressorImpl {
 public:
  struct Outcome {
    std::optional<IoResult<void>> result;
    bool panicked = false;
  };

  static IoResult<DedicatedThreadBlockCompressorImpl> start(BlockCompressorImpl impl);
  DedicatedThreadBlockCompressorImpl(DedicatedThreadBlockCompressorImpl&&) noexcept = default;
  // Assigning over a running thread would have to join it unseen.
  DedicatedThreadBlockCompressorImpl& operator=(DedicatedThreadBlockCompressorImpl&&) = delete;
  // Closes the channel and joins the thread if that was not done yet.
  ~DedicatedThreadBlockCompressorImpl();

  // Queues a message, waiting while 3 are queued. When the thread has ended,
  // returns its error, or Other "Unidentified error." if it ended well.
  IoResult<void> send(BlockCompressorMessage message);
  // Closes the channel and returns the thread's result.
  IoResult<void> close();

 private:
  DedicatedThreadBlockCompressorImpl() = default;
  IoResult<void> harvest_thread_result();

  std::optional<std::thread> join_handle_;
  std::optional<quarn::runtime::Sender<BlockCompressorMessage>> sender_;
  std::shared_ptr<Outcome> outcome_;
};

class BlockCompressor {
 public:
  // Starting the thread can fail with the system's error (kind Other).
  static IoResult<BlockCompressor> create(Compressor compressor, std::unique_ptr<TerminatingWrite> output,
                                          bool dedicated_thread);

  IoResult<void> compress_block(std::vector<std::uint8_t>& block, std::uint32_t num_docs_in_block);
  IoResult<void> stack_reader(StoreReader reader);
  IoResult<void> close();

 private:
  explicit BlockCompressor(std::variant<std::unique_ptr<BlockCompressorImpl>, DedicatedThreadBlockCompressorImpl> form)
      : form_(std::move(form)) {}
  std::variant<std::unique_ptr<BlockCompressorImpl>, DedicatedThreadBlockCompressorImpl> form_;
};

class StoreWriter {
 public:
  static IoResult<StoreWriter> create(std::unique_ptr<TerminatingWrite> output, Compressor compressor,
                                      std::size_t block_size, bool dedicated_thread);

  // Appends the record of the document's stored values. On failure nothing
  // of the document stays in the block.
  IoResult<void> store(const CompactDoc& document, const Schema& schema);
  // Appends a document record as read back by `StoreReader::iter_raw`.
  IoResult<void> store_serialized(ByteView serialized);
  // Finishes the current block, then appends every block of `reader`.
  IoResult<void> stack_store(StoreReader reader);
  // Finishes the last block, writes the skip index and the footer.
  IoResult<void> close() &&;

  Compressor compressor() const { return compressor_; }
  // Block buffer capacity plus 4 bytes per start-offset slot.
  std::size_t mem_usage() const { return current_block_.capacity() + 4 * doc_pos_.capacity(); }

 private:
  StoreWriter(Compressor compressor, std::size_t block_size, BlockCompressor block_compressor)
      : compressor_(compressor), block_size_(block_size), block_compressor_(std::move(block_compressor)) {}
  IoResult<void> check_flush_block();
  IoResult<void> send_current_block_to_compressor();

  Compressor compressor_;
  std::size_t block_size_;
  std::uint32_t num_docs_in_current_block_ = 0;
  std::vector<std::uint8_t> current_block_;
  std::vector<std::uint32_t> doc_pos_;
  BlockCompressor block_compressor_;
};

}  // namespace orvane
