// Byte writers of the engine.
//
// `Write` is a byte sink that may accept fewer bytes than offered;
// `write_all` loops until everything is accepted. `TerminatingWrite` is a
// writer that must be finished by `terminate`, which writes its trailer (a
// footer, say) and makes the data durable, then drops the writer.
// `CountingWriter` counts the bytes its inner writer accepted;
// `BufferedWriter` is the 8192-byte buffered write handle of directories.
//
// Thread-safety: thread-compatible.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "orvane/common/io_error.h"

namespace orvane {

using quarn::base::ByteView;

class Write {
 public:
  virtual ~Write() = default;
  // Accepts a prefix of `bytes` and returns its length.
  virtual IoResult<std::size_t> write(ByteView bytes) = 0;
  virtual IoResult<void> flush() = 0;
  // Writes all of `bytes`; a writer that accepts nothing fails with WriteZero
  // "failed to write whole buffer".
  IoResult<void> write_all(ByteView bytes);
};

class TerminatingWrite : public Write {
 public:
  // Writes the trailer and makes the data durable. Callers use terminate().
  virtual IoResult<void> terminate_ref() = 0;
};

// Finishes a writer and drops it.
inline IoResult<void> terminate(std::unique_ptr<TerminatingWrite> writer) { return writer->terminate_ref(); }
template <typename W>
  requires std::derived_from<W, TerminatingWrite>
IoResult<void> terminate(W&& writer) {
  W owned = std::forward<W>(writer);
  return owned.terminate_ref();
}

// Appends to a byte vector; terminating does nothing.
class VecWriter final : public TerminatingWrite {
 public:
  IoResult<std::size_t> write(ByteView bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override { return {}; }
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Forwards to a writer owned elsewhere, which must outlive it. Terminating
// only flushes: the owner decides when its writer is finished.
class WriteRef final : public TerminatingWrite {
 public:
  explicit WriteRef(Write& target) : target_(&target) {}
  IoResult<std::size_t> write(ByteView bytes) override { return target_->write(bytes); }
  IoResult<void> flush() override { return target_->flush(); }
  IoResult<void> terminate_ref() override { return target_->flush(); }

 private:
  Write* target_;
};

class CountingWriter final : public TerminatingWrite {
 public:
  explicit CountingWriter(std::unique_ptr<TerminatingWrite> underlying) : underlying_(std::move(underlying)) {}

  IoResult<std::size_t> write(ByteView bytes) override;
  IoResult<void> flush() override { return underlying_->flush(); }
  // Terminates the underlying writer.
  IoResult<void> terminate_ref() override { return underlying_->terminate_ref(); }

  std::uint64_t written_bytes() const { return written_; }
  std::unique_ptr<TerminatingWrite> into_inner() && { return std::move(underlying_); }

 private:
  std::unique_ptr<TerminatingWrite> underlying_;
  std::uint64_t written_ = 0;
};

// Buffers writes in 8192 bytes before passing them on. Terminating flushes
// the buffer, flushes the inner writer, then terminates it.
class BufferedWriter final : public TerminatingWrite {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedWriter(std::unique_ptr<TerminatingWrite> inner);
  BufferedWriter(BufferedWriter&&) noexcept = default;
  BufferedWriter& operator=(BufferedWriter&&) noexcept = default;

  IoResult<std::size_t> write(ByteView bytes) override;
  IoResult<void> flush() override;
  IoResult<void> terminate_ref() override;

  // Flushes the buffer and hands out the inner writer.
  IoResult<std::unique_ptr<TerminatingWrite>> into_inner() &&;

 private:
  IoResult<void> flush_buffer();

  std::unique_ptr<TerminatingWrite> inner_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace orvane
