#include "orvane/query/doc_set.h"

#include "orvane/fastfield/alive_bitset.h"

namespace orvane {

std::uint32_t DocSet::seek(std::uint32_t target) {
  std::uint32_t current = doc();
  while (current < target) current = advance();
  return current;
}

SeekDangerOutcome DocSet::seek_danger(std::uint32_t target) {
  if (target >= DOC_END) return SeekDangerOutcome::absent(target);
  if (doc() < target) seek(target);
  const std::uint32_t current = doc();
  return current == target ? SeekDangerOutcome::present() : SeekDangerOutcome::absent(current);
}

std::size_t DocSet::fill_buffer(DocBuffer& buffer) {
  if (doc() == DOC_END) return 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = doc();
    if (advance() == DOC_END) return i + 1;
  }
  return buffer.size();
}

std::uint32_t DocSet::count(const AliveBitSet& alive) {
  std::uint32_t counted = 0;
  for (std::uint32_t current = doc(); current != DOC_END; current = advance()) {
    if (alive.is_alive(current)) ++counted;
  }
  return counted;
}

std::uint32_t DocSet::count_including_deleted() {
  std::uint32_t counted = 0;
  for (std::uint32_t current = doc(); current != DOC_END; current = advance()) ++counted;
  return counted;
}

}  // namespace orvane
