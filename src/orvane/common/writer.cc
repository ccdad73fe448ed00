#include "orvane/common/writer.h"

#include "base/try.h"

namespace orvane {

IoResult<void> Write::write_all(ByteView bytes) {
  while (!bytes.empty()) {
    const std::size_t n = QUARN_TRY(write(bytes));
    if (n == 0) return std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    bytes = bytes.subspan(n);
  }
  return {};
}

IoResult<std::size_t> CountingWriter::write(ByteView bytes) {
  const std::size_t n = QUARN_TRY(underlying_->write(bytes));
  written_ += n;
  return n;
}

BufferedWriter::BufferedWriter(std::unique_ptr<TerminatingWrite> inner) : inner_(std::move(inner)) {
  buffer_.reserve(kCapacity);
}

IoResult<void> BufferedWriter::flush_buffer() {
  std::size_t done = 0;
  IoResult<void> result;
  while (done < buffer_.size()) {
    auto n = inner_->write(ByteView(buffer_).subspan(done));
    if (!n) {
      result = std::unexpected(std::move(n).error());
      break;
    }
    if (*n == 0) {
      result = std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write the buffered data"));
      break;
    }
    done += *n;
  }
  // Keep what was not accepted, so a retry does not lose or repeat bytes.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  return result;
}

IoResult<std::size_t> BufferedWriter::write(ByteView bytes) {
  if (buffer_.size() + bytes.size() > kCapacity) {
    QUARN_TRY(flush_buffer());
  }
  if (bytes.size() >= kCapacity) return inner_->write(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

IoResult<void> BufferedWriter::flush() {
  QUARN_TRY(flush_buffer());
  return inner_->flush();
}

IoResult<void> BufferedWriter::terminate_ref() {
  QUARN_TRY(flush_buffer());
  QUARN_TRY(inner_->flush());
  return inner_->terminate_ref();
}

IoResult<std::unique_ptr<TerminatingWrite>> BufferedWriter::into_inner() && {
  QUARN_TRY(flush_buffer());
  return std::move(inner_);
}

}  // namespace orvane
