// meta.json from outside. Any answer is fine except a crash or a program
// fault; a text that reads back must write the same text again after one
// round, in both forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvane/index/index_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto meta = orvane::untracked_index_meta_from_json(text);
  if (!meta) return 0;
  for (auto style : {quarn::json::Style::Pretty, quarn::json::Style::Compact}) {
    const std::string written = orvane::index_meta_to_json(*meta, style);
    auto again = orvane::untracked_index_meta_from_json(written);
    if (!again || orvane::index_meta_to_json(*again, style) != written) std::abort();
  }
  return 0;
}
