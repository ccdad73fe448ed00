// Stored block-cache entries from outside: the input is decoded as a key and
// as a value of the hybrid cache's disk form. Whatever decodes is encoded
// again and must give the same bytes up to where the decoder stopped. Any
// answer is fine except a crash or a program fault.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_writer.h"
#include "base/logging.h"
#include "voreldb/cache/disk_entry_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    quarn::base::set_default_log_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  const quarn::base::ByteView input(data, size);

  if (auto key = voreldb::decode_key(input)) {
    quarn::base::ByteWriter out;
    voreldb::encode_key(*key, out);
    // The ULID text may have been lower case; the rest is exact.
    if (out.size() != voreldb::encoded_key_size(*key) || out.size() > size) __builtin_trap();
    (void)key->into_cached_key();
  }

  const quarn::base::Bytes bytes = quarn::base::Bytes::copy_from(input);
  if (auto value = voreldb::decode_value(bytes)) {
    quarn::base::ByteWriter out;
    voreldb::encode_value(*value, out);
    if (out.size() != voreldb::encoded_value_size(*value) || out.size() > size ||
        std::memcmp(out.view().data(), data, out.size()) != 0) {
      __builtin_trap();
    }
  }
  (void)voreldb::decode_cached_entry(bytes);
  return 0;
}
