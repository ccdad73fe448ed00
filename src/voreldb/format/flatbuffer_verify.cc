#include "voreldb/format/flatbuffer_verify.h"

namespace voreldb {

quarn::base::Bytes aligned_flatbuffer(const quarn::base::Bytes& bytes) {
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % 8 == 0) return bytes;
  // A fresh vector's storage comes from operator new, aligned for any scalar.
  return quarn::base::Bytes::copy_from(bytes.view());
}

}  // namespace voreldb
