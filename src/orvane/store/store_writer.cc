#include "orvane/store/store_writer.h"

#include <limits>

#include "base/endian.h"
#include "base/overloaded.h"
#include "base/thread.h"
#include "base/try.h"
#include "orvane/schema/binary_value.h"
#include "orvane/store/footer.h"
#include "runtime/thread_name.h"

namespace orvane {

namespace {

IoError other_error(std::string_view message) { return IoError(IoErrorKind::Other, std::string(message)); }

// Appends to a byte vector owned elsewhere.
class AppendWriter final : public Write {
 public:
  explicit AppendWriter(std::vector<std::uint8_t>& out) : out_(&out) {}
  IoResult<std::size_t> write(ByteView bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }

 private:
  std::vector<std::uint8_t>* out_;
};

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t raw[4];
  quarn::base::store_le<std::uint32_t>(raw, value);
  out.insert(out.end(), raw, raw + 4);
}

}  // namespace

IoResult<void> BlockCompressorImpl::compress_block_and_write(ByteView block, std::uint32_t num_docs_in_block) {
  QUARN_TRY(orvane::compress_block(compressor_, block, intermediary_buffer_));
  const std::uint64_t start = writer_.written_bytes();
  QUARN_TRY(writer_.write_all(intermediary_buffer_));
  const std::uint64_t end = writer_.written_bytes();
  const Checkpoint checkpoint{first_doc_in_block_, first_doc_in_block_ + num_docs_in_block, start, end};
  skip_index_builder_.insert(checkpoint);
  first_doc_in_block_ = checkpoint.doc_end;
  return {};
}

IoResult<void> BlockCompressorImpl::stack(const StoreReader& reader) {
  const std::uint32_t doc_shift = first_doc_in_block_;
  const std::uint64_t byte_shift = writer_.written_bytes();
  const OwnedBytes block_area = QUARN_TRY(reader.block_area_bytes());
  QUARN_TRY(writer_.write_all(block_area.as_slice()));
  for (const Checkpoint& source : reader.checkpoints()) {
    const Checkpoint shifted{source.doc_start + doc_shift, source.doc_end + doc_shift, source.byte_start + byte_shift,
                             source.byte_end + byte_shift};
    if (shifted.doc_end < source.doc_end) return invalid_input("stacked doc store has too many documents");
    skip_index_builder_.insert(shifted);
    first_doc_in_block_ = shifted.doc_end;
  }
  return {};
}

IoResult<void> BlockCompressorImpl::close() {
  const std::uint64_t skip_index_offset = writer_.written_bytes();
  QUARN_TRY(skip_index_builder_.serialize_into(writer_));
  const DocStoreFooter footer{DocStoreFooter::kVersion, skip_index_offset, to_decompressor(compressor_)};
  QUARN_TRY(orvane::serialize(footer, writer_));
  QUARN_TRY(writer_.flush());
  return writer_.terminate_ref();
}

IoResult<DedicatedThreadBlockCompressorImpl> DedicatedThreadBlockCompressorImpl::start(BlockCompressorImpl impl) {
  auto [sender, receiver] = quarn::runtime::bounded_channel<BlockCompressorMessage>(3);
  auto outcome = std::make_shared<Outcome>();
  auto body = [outcome, rx = std::move(receiver), impl = std::move(impl)]() mutable {
    quarn::runtime::set_current_thread_name(kDocstoreCompressorThreadName);
    // Dropped when the body ends, so a waiting sender sees the channel close.
    auto receiver = std::move(rx);
    try {
      while (auto message = receiver.recv()) {
        IoResult<void> done = std::visit(
            quarn::base::Overloaded{
                [&](BlockMessage& block) { return impl.compress_block_and_write(block.block, block.num_docs_in_block); },
                [&](StackMessage& stack) { return impl.stack(stack.reader); },
            },
            *message);
        if (!done) {
          outcome->result = std::move(done);
          return;
        }
      }
      outcome->result = impl.close();
    } catch (...) {
      // The boundary of the thread: any fault ends it and is reported at join.
      outcome->panicked = true;
    }
  };
  auto thread = quarn::base::start_thread<std::thread>(std::move(body));
  if (!thread) return std::unexpected(other_error(thread.error().message));
  DedicatedThreadBlockCompressorImpl dedicated;
  dedicated.join_handle_ = std::move(*thread);
  dedicated.sender_ = std::move(sender);
  dedicated.outcome_ = std::move(outcome);
  return dedicated;
}

DedicatedThreadBlockCompressorImpl::~DedicatedThreadBlockCompressorImpl() {
  sender_.reset();
  if (join_handle_ && join_handle_->joinable()) join_handle_->join();
}

IoResult<void> DedicatedThreadBlockCompressorImpl::harvest_thread_result() {
  if (!join_handle_ || !join_handle_->joinable()) return std::unexpected(other_error(kThreadAlreadyJoined));
  join_handle_->join();
  join_handle_.reset();
  if (outcome_->panicked || !outcome_->result) return std::unexpected(other_error(kCompressingThreadPanicked));
  return *outcome_->result;
}

IoResult<void> DedicatedThreadBlockCompressorImpl::send(BlockCompressorMessage message) {
  if (sender_) {
    if (sender_->send(std::move(message))) return {};
    sender_.reset();
  }
  QUARN_TRY(harvest_thread_result());
  return std::unexpected(other_error(kUnidentifiedError));
}

IoResult<void> DedicatedThreadBlockCompressorImpl::close() {
  sender_.reset();
  return harvest_thread_result();
}

IoResult<BlockCompressor> BlockCompressor::create(Compressor compressor, std::unique_ptr<TerminatingWrite> output,
                                                  bool dedicated_thread) {
  BlockCompressorImpl impl(compressor, std::move(output));
  if (!dedicated_thread) return BlockCompressor(std::make_unique<BlockCompressorImpl>(std::move(impl)));
  DedicatedThreadBlockCompressorImpl dedicated = QUARN_TRY(DedicatedThreadBlockCompressorImpl::start(std::move(impl)));
  return BlockCompressor(std::move(dedicated));
}

IoResult<void> BlockCompressor::compress_block(std::vector<std::uint8_t>& block, std::uint32_t num_docs_in_block) {
  if (auto* impl = std::get_if<std::unique_ptr<BlockCompressorImpl>>(&form_)) {
    return (*impl)->compress_block_and_write(block, num_docs_in_block);
  }
  return std::get<DedicatedThreadBlockCompressorImpl>(form_).send(BlockMessage{block, num_docs_in_block});
}

IoResult<void> BlockCompressor::stack_reader(StoreReader reader) {
  if (auto* impl = std::get_if<std::unique_ptr<BlockCompressorImpl>>(&form_)) return (*impl)->stack(reader);
  return std::get<DedicatedThreadBlockCompressorImpl>(form_).send(StackMessage{std::move(reader)});
}

IoResult<void> BlockCompressor::close() {
  if (auto* impl = std::get_if<std::unique_ptr<BlockCompressorImpl>>(&form_)) return (*impl)->close();
  return std::get<DedicatedThreadBlockCompressorImpl>(form_).close();
}

IoResult<StoreWriter> StoreWriter::create(std::unique_ptr<TerminatingWrite> output, Compressor compressor,
                                          std::size_t block_size, bool dedicated_thread) {
  BlockCompressor block_compressor = QUARN_TRY(BlockCompressor::create(compressor, std::move(output), dedicated_thread));
  return StoreWriter(compressor, block_size, std::move(block_compressor));
}

IoResult<void> StoreWriter::store(const CompactDoc& document, const Schema& schema) {
  const std::size_t block_len = current_block_.size();
  AppendWriter out(current_block_);
  if (auto written = serialize_document(schema, document, out); !written) {
    current_block_.resize(block_len);
    return written;
  }
  doc_pos_.push_back(static_cast<std::uint32_t>(block_len));
  ++num_docs_in_current_block_;
  return check_flush_block();
}

IoResult<void> StoreWriter::store_serialized(ByteView serialized) {
  doc_pos_.push_back(static_cast<std::uint32_t>(current_block_.size()));
  current_block_.insert(current_block_.end(), serialized.begin(), serialized.end());
  ++num_docs_in_current_block_;
  return check_flush_block();
}

IoResult<void> StoreWriter::stack_store(StoreReader reader) {
  QUARN_TRY(send_current_block_to_compressor());
  return block_compressor_.stack_reader(std::move(reader));
}

IoResult<void> StoreWriter::check_flush_block() {
  if (current_block_.size() + 8 * doc_pos_.size() > block_size_) return send_current_block_to_compressor();
  return {};
}

IoResult<void> StoreWriter::send_current_block_to_compressor() {
  // By document count, not bytes: an empty serialized document must not be
  // dropped.
  if (doc_pos_.empty()) return {};
  const std::size_t block_len = current_block_.size();
  // Offsets are u32: a block that does not fit them cannot be written.
  if (block_len + 4 * (doc_pos_.size() + 1) > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(other_error("doc store block is longer than 4 GiB"));
  }
  for (std::uint32_t position : doc_pos_) append_u32(current_block_, position);
  append_u32(current_block_, static_cast<std::uint32_t>(doc_pos_.size()));
  if (auto sent = block_compressor_.compress_block(current_block_, num_docs_in_current_block_); !sent) {
    current_block_.resize(block_len);
    return sent;
  }
  current_block_.clear();
  doc_pos_.clear();
  num_docs_in_current_block_ = 0;
  return {};
}

IoResult<void> StoreWriter::close() && {
  QUARN_TRY(send_current_block_to_compressor());
  return block_compressor_.close();
}

}  // namespace orvane
