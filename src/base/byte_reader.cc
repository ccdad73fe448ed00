#include "base/byte_reader.h"

#include "base/program_fault.h"

namespace quarn::base {

void ByteReader::advance(std::size_t count) {
  check_invariant(count <= remaining(), "ByteReader::advance past the end");
  position_ += count;
}

}  // namespace quarn::base
