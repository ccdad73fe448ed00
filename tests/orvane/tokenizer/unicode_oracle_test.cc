// The Unicode tables against two independent oracles over every code point:
// ICU (Unicode 15.0, the version of our tables) for the alphanumeric test and
// the full lower-case mapping, and Python's unicodedata and str.lower for the
// code points its own Unicode version assigns.
#include "orvane/tokenizer/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <sstream>
#include <string>

#include "json/utf8.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

std::string ours_lower(char32_t cp) {
  std::string out;
  unicode::append_lowercase(out, cp);
  return out;
}

std::string icu_lower(char32_t cp) {
  UChar src[2];
  int32_t src_length = 0;
  UBool error = false;
  U16_APPEND(src, src_length, 2, cp, error);
  EXPECT_FALSE(error);
  UChar dest[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(dest, 16, src, src_length, "", &status);
  EXPECT_TRUE(U_SUCCESS(status)) << std::hex << static_cast<std::uint32_t>(cp);
  char utf8[64];
  int32_t utf8_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8, sizeof utf8, &utf8_length, dest, length, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  return std::string(utf8, static_cast<std::size_t>(utf8_length));
}

TEST(UnicodeTables, SameVersionAsIcu) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  EXPECT_EQ(std::string(text) + ".0", unicode::version());
}

TEST(UnicodeTables, AgreeWithIcuOnEveryCodePoint) {
  int alphanumeric_mismatches = 0;
  int lower_mismatches = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_surrogate(cp)) continue;
    const std::int8_t type = u_charType(cp);
    const bool icu_alnum = u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                           type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (unicode::is_alphanumeric(cp) != icu_alnum && ++alphanumeric_mismatches <= 20) {
      ADD_FAILURE() << "alphanumeric U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
    if (ours_lower(cp) != icu_lower(cp) && ++lower_mismatches <= 20) {
      ADD_FAILURE() << "lower-case U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
  }
  EXPECT_EQ(alphanumeric_mismatches, 0);
  EXPECT_EQ(lower_mismatches, 0);
}

// Python has no Alphabetic property: letters (L*) and numbers (N*) must be
// alphanumeric, and the other alphanumeric code points (Other_Alphabetic)
// must be marks or symbols.
TEST(UnicodeTables, AgreeWithPythonForItsAssignedCodePoints) {
  const std::string script = R"(
import sys, unicodedata
out = [unicodedata.unidata_version]
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    c = chr(cp)
    cat = unicodedata.category(c)
    if cat == 'Cn':
        continue
    out.append('%x %s %s' % (cp, cat, ' '.join('%x' % ord(x) for x in c.lower())))
sys.stdout.write('\n'.join(out) + '\n')
)";
  const std::string output = quarn::testing::run_python_code(script, "");
  std::istringstream lines(output);
  std::string line;
  std::getline(lines, line);
  SCOPED_TRACE("Python's Unicode " + line);
  int checked = 0, mismatches = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::uint32_t cp = 0;
    std::string category;
    fields >> std::hex >> cp >> category;
    std::string expected_lower;
    std::uint32_t mapped = 0;
    while (fields >> std::hex >> mapped) quarn::json::append_utf8(expected_lower, mapped);
    const bool letter_or_number = category[0] == 'L' || category[0] == 'N';
    const bool alnum = unicode::is_alphanumeric(cp);
    bool ok = ours_lower(cp) == expected_lower;
    if (letter_or_number) ok = ok && alnum;
    if (alnum && !letter_or_number) ok = ok && (category == "Mn" || category == "Mc" || category == "So");
    if (!ok && ++mismatches <= 20) ADD_FAILURE() << line;
    ++checked;
  }
  EXPECT_GT(checked, 280000);
  EXPECT_EQ(mismatches, 0);
}

TEST(Utf8Decoding, NeverReadsPastTheEnd) {
  // Each prefix of a multi-byte character decodes as invalid single bytes.
  const std::string full = "\xF0\x9F\x98\x80";
  for (std::size_t n = 1; n < full.size(); ++n) {
    const unicode::DecodedChar c = unicode::decode(std::string_view(full.data(), n));
    EXPECT_EQ(c.code_point, unicode::kInvalidByte);
    EXPECT_EQ(c.length, 1u);
  }
  const unicode::DecodedChar whole = unicode::decode(full);
  EXPECT_EQ(whole.code_point, 0x1F600u);
  EXPECT_EQ(whole.length, 4u);
  EXPECT_FALSE(unicode::is_alphanumeric(unicode::kInvalidByte));
}

}  // namespace
}  // namespace orvane
