#include "base/bytes.h"

#include "base/program_fault.h"

namespace quarn::base {

Bytes::Bytes(std::vector<std::uint8_t> data) {
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  data_ = owner->data();
  size_ = owner->size();
  owner_ = std::move(owner);
}

Bytes Bytes::copy_from(ByteView bytes) {
  return Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Bytes Bytes::slice(std::size_t offset, std::size_t length) const {
  if (offset > size_ || length > size_ - offset) program_fault("Bytes::slice out of range");
  Bytes out;
  out.owner_ = owner_;
  out.data_ = data_ + offset;
  out.size_ = length;
  return out;
}

Bytes Bytes::slice_from(std::size_t offset) const {
  if (offset > size_) program_fault("Bytes::slice_from out of range");
  return slice(offset, size_ - offset);
}

}  // namespace quarn::base
