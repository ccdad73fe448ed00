// A term's postings from outside: a TermInfo and a record option from the
// input's first bytes, the postings and positions bytes from the rest.
// Opening either refuses the bytes or gives postings that are walked to the
// end, sought at increasing targets, asked for positions, counted against
// an alive set and bounded by block-max scores. Any answer is fine except a
// crash, a program fault, a read outside the bytes or a walk that does not
// end.
//
// Layout: options (u8: record option, requested option), doc_freq (u32 LE),
// postings part length P (u16 LE), postings range start and length (u16 LE
// each), positions range end extra (u8), then P postings bytes and the
// positions bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/endian.h"
#include "orvane/common/bitset.h"
#include "orvane/postings/inverted_index_reader.h"

namespace {

using orvane::IndexRecordOption;

constexpr std::size_t kHeader = 12;

IndexRecordOption option_of(unsigned bits) {
  switch (bits % 3) {
    case 0: return IndexRecordOption::Basic;
    case 1: return IndexRecordOption::WithFreqs;
    default: return IndexRecordOption::WithFreqsAndPositions;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const IndexRecordOption record = option_of(data[0]);
  const IndexRecordOption requested = option_of(data[0] >> 2);
  const std::uint32_t doc_freq = quarn::base::load_le<std::uint32_t>(data + 1);
  const std::size_t rest = size - kHeader;
  const std::size_t postings_len = quarn::base::load_le<std::uint16_t>(data + 5) % (rest + 1);
  orvane::termdict::TermInfo info;
  info.doc_freq = doc_freq;
  info.postings_range.start = quarn::base::load_le<std::uint16_t>(data + 7) % (postings_len + 2);
  info.postings_range.end = info.postings_range.start + quarn::base::load_le<std::uint16_t>(data + 9) % (postings_len + 2);
  const std::size_t positions_len = rest - postings_len;
  info.positions_range = {0, positions_len + data[11] % 2};

  std::vector<std::uint8_t> postings(8, 0);
  postings.insert(postings.end(), data + kHeader, data + kHeader + postings_len);
  std::vector<std::uint8_t> positions(data + kHeader + postings_len, data + size);
  auto reader = orvane::InvertedIndexReader::create(orvane::termdict::TermDictionary::empty(),
                                                    orvane::FileSlice(std::move(postings)),
                                                    orvane::FileSlice(std::move(positions)), record);
  if (!reader) __builtin_trap();

  auto walked = reader->read_postings_from_terminfo(info, requested);
  if (!walked) return 0;
  auto sought = reader->read_postings_from_terminfo(info, requested);
  auto blocks = reader->read_block_postings_from_terminfo(info, requested);
  if (!sought || !blocks) __builtin_trap();

  orvane::BitSet alive_bits = orvane::BitSet::with_max_value_and_full(1000);
  for (std::uint32_t doc = 0; doc < 1000; doc += 3) alive_bits.remove(doc);
  orvane::VecWriter alive_out;
  (void)alive_bits.serialize(alive_out);
  auto alive = orvane::AliveBitSet::open(orvane::OwnedBytes(alive_out.bytes()));
  if (!alive) __builtin_trap();
  (void)walked->doc_freq_given_deletes(*alive);

  // Each step moves forward within a block or to the next one, so the walk
  // ends within 128 steps per block; the cap only guards against a fault.
  const std::uint64_t max_steps = (std::uint64_t{doc_freq} / 128 + 2) * 128 + 1;
  std::vector<std::uint32_t> out;
  std::uint64_t steps = 0;
  for (std::uint32_t doc = walked->doc(); doc != orvane::DOC_END; doc = walked->advance()) {
    if (++steps > max_steps || doc > orvane::DOC_END) break;
    out.clear();
    (void)walked->append_positions_with_offset(doc, out);
  }
  if (steps > max_steps) __builtin_trap();

  std::uint32_t target = 0;
  for (std::size_t i = 0; i < 64 && target < orvane::DOC_END; ++i) {
    (void)sought->seek(target);
    (void)sought->term_freq();
    target += 1 + (data[(i % size)] << (i % 20));
  }
  (void)sought->seek(orvane::DOC_END);

  const orvane::FieldNormReader norms = orvane::FieldNormReader::constant(1000, 12);
  const orvane::Bm25Weight weight = orvane::Bm25Weight::for_one_term_without_explain(1, 1000, 10.0f);
  for (std::size_t i = 0; i < 8; ++i) {
    (void)blocks->block_max_score(norms, weight);
    if (i % 2 == 0) {
      blocks->shallow_seek(static_cast<std::uint32_t>(i * 500));
    } else {
      blocks->advance();
    }
  }
  return 0;
}
