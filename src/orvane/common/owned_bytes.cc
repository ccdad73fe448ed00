#include "orvane/common/owned_bytes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>

#include "base/program_fault.h"

namespace orvane {
namespace {

class VectorHolder final : public ByteHolder {
 public:
  explicit VectorHolder(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  ByteView buffer() const override { return data_; }

 private:
  const std::vector<std::uint8_t> data_;
};

class BaseBytesHolder final : public ByteHolder {
 public:
  explicit BaseBytesHolder(quarn::base::Bytes bytes) : bytes_(std::move(bytes)) {}
  ByteView buffer() const override { return bytes_.view(); }

 private:
  const quarn::base::Bytes bytes_;
};

class EmptyHolder final : public ByteHolder {
 public:
  ByteView buffer() const override { return {}; }
};

const std::shared_ptr<const ByteHolder>& empty_holder() {
  static const auto* holder = new std::shared_ptr<const ByteHolder>(std::make_shared<EmptyHolder>());
  return *holder;
}

}  // namespace

IoResult<OwnedBytes> FileHandle::read_bytes_async(ByteRange range) const { return read_bytes(range); }

OwnedBytes::OwnedBytes() : owner_(empty_holder()), data_(nullptr), len_(0) {}

OwnedBytes::OwnedBytes(std::shared_ptr<const ByteHolder> holder) : owner_(std::move(holder)) {
  const ByteView buffer = owner_->buffer();
  data_ = buffer.data();
  len_ = buffer.size();
}

OwnedBytes::OwnedBytes(std::vector<std::uint8_t> data)
    : OwnedBytes(std::shared_ptr<const ByteHolder>(std::make_shared<VectorHolder>(std::move(data)))) {}

OwnedBytes::OwnedBytes(quarn::base::Bytes bytes)
    : OwnedBytes(std::shared_ptr<const ByteHolder>(std::make_shared<BaseBytesHolder>(std::move(bytes)))) {}

OwnedBytes OwnedBytes::slice(ByteRange range) const {
  if (range.start > range.end) {
    quarn::base::program_fault(fmt::format("slice index starts at {} but ends at {}", range.start, range.end));
  }
  if (range.end > len_) {
    quarn::base::program_fault(
        fmt::format("range end index {} out of range for slice of length {}", range.end, len_));
  }
  return OwnedBytes(owner_, data_ + range.start, range.end - range.start);
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split(std::size_t at) && {
  if (at > len_) quarn::base::program_fault("mid > len");
  OwnedBytes right(owner_, data_ + at, len_ - at);
  len_ = at;
  return {std::move(*this), std::move(right)};
}

void OwnedBytes::advance(std::size_t n) {
  if (n > len_) quarn::base::program_fault("mid > len");
  data_ += n;
  len_ -= n;
}

std::size_t OwnedBytes::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), len_);
  if (n > 0) std::memcpy(out.data(), data_, n);
  advance(n);
  return n;
}

std::string OwnedBytes::debug() const {
  const std::size_t shown = std::min<std::size_t>(len_, 10);
  return fmt::format("OwnedBytes([{}], len={})", fmt::join(data_, data_ + shown, ", "), len_);
}

bool operator==(const OwnedBytes& a, const OwnedBytes& b) {
  return std::ranges::equal(a.as_slice(), b.as_slice());
}

}  // namespace orvane
