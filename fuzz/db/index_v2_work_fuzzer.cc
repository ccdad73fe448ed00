// Operation records and work values: the decoders never crash and never read
// past their input, and every value they accept encodes back to the bytes it
// was decoded from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "db/encoding/v1/values/index_v2/work.h"

using namespace quarn::db::encoding::v1::values::index_v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quarn::base::ByteView input(data, size);
  if (const auto record = decode_operation_record(input)) {
    if (!std::ranges::equal(encode_operation_record(*record).view(), input)) std::abort();
  }
  if (const auto value = decode_work_value(input)) {
    if (!std::ranges::equal(encode_work_value(*value).view(), input)) std::abort();
  }
  return 0;
}
