#include "orvane/termdict/term_info.h"

#include <limits>

#include "base/try.h"
#include "orvane/common/binary.h"

namespace orvane::termdict {

void TermInfoValueWriter::serialize_block(std::vector<std::uint8_t>& out) const {
  VInt{infos_.size()}.serialize_into_vec(out);
  if (infos_.empty()) return;
  VInt{infos_[0].postings_range.start}.serialize_into_vec(out);
  VInt{infos_[0].positions_range.start}.serialize_into_vec(out);
  for (const TermInfo& info : infos_) {
    VInt{info.doc_freq}.serialize_into_vec(out);
    VInt{info.posting_num_bytes()}.serialize_into_vec(out);
    VInt{info.positions_num_bytes()}.serialize_into_vec(out);
  }
}

IoResult<std::size_t> TermInfoValueReader::load(ByteView bytes) {
  infos_.clear();
  ByteReader reader(bytes);
  const std::uint64_t n = QUARN_TRY(detail::read_vint(reader));
  if (n == 0) return reader.position();
  std::uint64_t postings = QUARN_TRY(detail::read_vint(reader));
  std::uint64_t positions = QUARN_TRY(detail::read_vint(reader));
  // Every term takes at least three bytes.
  if (n > reader.remaining() / 3) return invalid_data("SSTable corruption: more term infos than bytes");
  infos_.reserve(static_cast<std::size_t>(n));
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t doc_freq = QUARN_TRY(detail::read_vint(reader));
    const std::uint64_t postings_len = QUARN_TRY(detail::read_vint(reader));
    const std::uint64_t positions_len = QUARN_TRY(detail::read_vint(reader));
    if (doc_freq > std::numeric_limits<std::uint32_t>::max() || postings_len > kMax - postings ||
        positions_len > kMax - positions) {
      return invalid_data("SSTable corruption: term info out of range");
    }
    infos_.push_back(TermInfo{{postings, postings + postings_len},
                              {positions, positions + positions_len},
                              static_cast<std::uint32_t>(doc_freq)});
    postings += postings_len;
    positions += positions_len;
  }
  return reader.position();
}

}  // namespace orvane::termdict
