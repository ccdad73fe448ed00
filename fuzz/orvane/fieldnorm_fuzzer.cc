// A ".fieldnorm" payload from outside: opened, then every field it names is
// read for every document and past its end. Any answer is fine except a
// crash or a program fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/directory/composite_file.h"
#include "orvane/fieldnorm/fieldnorm_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvane::FileSlice payload(std::vector<std::uint8_t>(data, data + size));
  auto readers = orvane::FieldNormReaders::open(payload);
  if (!readers) return 0;
  for (std::uint32_t f = 0; f < 4; ++f) {
    auto reader = readers->get_field(orvane::Field::from_field_id(f));
    if (!reader || !reader->has_value()) continue;
    const std::uint32_t docs = (*reader)->num_docs();
    std::uint64_t sum = 0;
    for (std::uint32_t doc = 0; doc <= docs; ++doc) sum += (*reader)->fieldnorm(doc);
    (void)sum;
  }
  return 0;
}
