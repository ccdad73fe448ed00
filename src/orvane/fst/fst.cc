#include "orvane/fst/fst.h"

#include "base/endian.h"
#include "base/try.h"

namespace orvane::fst {

namespace {
constexpr std::size_t kHeaderLen = 16;
constexpr std::size_t kTrailerLen = 16;
}  // namespace

std::expected<std::optional<std::uint64_t>, Error> FstMeta::empty_final_output(ByteView data) const {
  const Node root = QUARN_TRY(Node::decode(data, version, root_addr));
  if (!root.is_final()) return std::nullopt;
  return root.final_output();
}

std::expected<Fst, Error> Fst::open(OwnedBytes bytes) {
  const std::size_t n = bytes.len();
  if (n < kHeaderLen + kTrailerLen) return std::unexpected(Error::bad_format());
  const std::uint8_t* p = bytes.data();
  FstMeta meta;
  meta.version = quarn::base::load_le<std::uint64_t>(p);
  if (meta.version != 1 && meta.version != kVersion) {
    return std::unexpected(Error::version_mismatch(kVersion, meta.version));
  }
  meta.ty = quarn::base::load_le<std::uint64_t>(p + 8);
  meta.len = quarn::base::load_le<std::uint64_t>(p + n - 16);
  meta.root_addr = quarn::base::load_le<std::uint64_t>(p + n - 8);
  if (meta.root_addr == kEmptyAddress && n != kHeaderLen + kTrailerLen) return std::unexpected(Error::bad_format());
  // A stored root is the last node, just below the trailer.
  if (meta.root_addr != kEmptyAddress && meta.root_addr >= n - kTrailerLen) {
    return std::unexpected(Error::bad_format());
  }
  return Fst(std::move(bytes), meta);
}

}  // namespace orvane::fst
