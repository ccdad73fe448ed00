// Raw control characters inside strings of every length up to 40, at every
// position, against Python's strict json module: the reader's fast path skips
// eight bytes at a time and must still stop at each byte below 0x20.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "json/value.h"
#include "support/python_oracle.h"

namespace quarn::json {
namespace {

struct Case {
  std::string document;
  std::size_t control_at;  // offset of the control byte; npos: none
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (std::size_t length = 1; length <= 40; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    out.push_back({"\"" + text + "\"", std::string::npos});
    for (int byte = 0; byte < 0x20; ++byte) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string bad = text;
        bad[at] = static_cast<char>(byte);
        out.push_back({"\"" + bad + "\"", at + 1});
      }
    }
  }
  return out;
}

// Python's verdict per document (one hex line each on its standard input):
// "ok" or the offset of its error.
constexpr const char* kOracle = R"(import json, sys
for line in sys.stdin:
    doc = bytes.fromhex(line.strip()).decode("utf-8")
    try:
        json.loads(doc, strict=True)
        print("ok")
    except json.JSONDecodeError as e:
        print(e.pos)
)";

std::vector<std::string> python_verdicts(const std::vector<Case>& all) {
  std::string docs;
  for (const Case& c : all) {
    for (unsigned char b : c.document) docs += fmt::format("{:02x}", b);
    docs += '\n';
  }
  std::istringstream output(quarn::testing::run_python_code(kOracle, docs));
  std::vector<std::string> verdicts;
  for (std::string verdict; std::getline(output, verdict);) verdicts.push_back(verdict);
  return verdicts;
}

TEST(ControlCharacters, EveryLengthAndPositionAgreesWithPythonStrictJson) {
  const std::vector<Case> all = cases();
  const std::vector<std::string> verdicts = python_verdicts(all);
  ASSERT_EQ(verdicts.size(), all.size()) << "python3 with its json module is needed as the oracle";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Case& c = all[i];
    const auto ours = parse_value(c.document);
    if (c.control_at == std::string::npos) {
      EXPECT_EQ(verdicts[i], "ok");
      EXPECT_TRUE(ours.has_value()) << c.document;
      continue;
    }
    SCOPED_TRACE(fmt::format("length {}, byte 0x{:02x} at {}", c.document.size() - 2,
                             static_cast<unsigned char>(c.document[c.control_at]),
                             c.control_at - 1));
    ASSERT_EQ(verdicts[i], std::to_string(c.control_at));  // the oracle rejects it there
    ASSERT_FALSE(ours.has_value());
    EXPECT_EQ(ours.error().message(), "Control character found while parsing a string");
    EXPECT_EQ(ours.error().offset(), c.control_at);
  }
}

}  // namespace
}  // namespace quarn::json
