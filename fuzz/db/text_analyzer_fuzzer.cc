// The text analyzer as a stored manifest holds it: every document is read
// into an analyzer or refused with an error value, and an analyzer read
// back from its written name is the same analyzer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/config/text_analyzer_kind.h"

using namespace quarn::db::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const auto kind = quarn::json::read_document(document, read_text_analyzer_kind);
  if (!kind) return 0;
  std::string written;
  quarn::json::StringSink sink(written);
  quarn::json::Writer writer(sink);
  write_text_analyzer_kind(writer, *kind);
  const auto again = quarn::json::read_document(written, read_text_analyzer_kind);
  if (!again || *again != *kind) std::abort();
  return 0;
}
