// UTF-8 checks against Python's decoder: the first invalid offset
// (UnicodeDecodeError.start) and the lossy form (errors="replace").
#include "json/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::json {
namespace {

struct Utf8Case {
  std::string bytes;
  std::size_t first_invalid;
  std::string lossy;
};

TEST(Utf8, FirstInvalidByteAndLossyFormAgreeWithPython) {
  const Utf8Case cases[] = {
      {"\x61\x62\x63", kAllValidUtf8, "\x61\x62\x63"},
      {"\xC3\xA9", kAllValidUtf8, "\xC3\xA9"},
      {"\x61\xC3", 1, "\x61\xEF\xBF\xBD"},
      {"\x61\xE2\x82", 1, "\x61\xEF\xBF\xBD"},
      {"\xE0\x80\x80", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80\x78", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\x78"},
      {"\xF4\x90\x80\x80", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80\xFF", 4, "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"\xC0\xAF", 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x61\x62\x80", 2, "\x61\x62\xEF\xBF\xBD"},
      {"\xF1\x80\x80\xC3\xA9", 0, "\xEF\xBF\xBD\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82", 3, "\xE2\x82\xAC\xEF\xBF\xBD"},
      // Long ASCII runs are checked in words; the fault after them is found.
      {std::string(37, 'a') + "\xFE", 37, std::string(37, 'a') + "\xEF\xBF\xBD"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace quarn::json
