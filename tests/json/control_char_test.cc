// Raw control characters inside strings of every length up to 40, at every
// position, against Python's strict json module: the reader's fast path skips
// eight bytes at a time and must still stop at each byte below 0x20.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.h"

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

// Python's verdict per document: "ok" or the offset of its error.
constexpr const char* kOracle = R"(import json, sys
for line in open(sys.argv[1]):
    doc = bytes.fromhex(line.strip()).decode("utf-8")
    try:
        json.loads(doc, strict=True)
        print("ok")
    except json.JSONDecodeError as e:
        print(e.pos)
)";

std::vector<std::string> python_verdicts(const std::vector<Case>& all) {
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("quarn-json-oracle-{}", ::getpid());
  std::filesystem::create_directories(dir);
  {
    std::ofstream script(dir / "oracle.py");
    script << kOracle;
    std::ofstream docs(dir / "docs.hex");
    for (const Case& c : all) {
      for (unsigned char b : c.document) docs << fmt::format("{:02x}", b);
      docs << '\n';
    }
  }
  const std::string command =
      fmt::format("python3 '{}' '{}'", (dir / "oracle.py").string(), (dir / "docs.hex").string());
  std::vector<std::string> verdicts;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char line[64];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string verdict(line);
      if (!verdict.empty() && verdict.back() == '\n') verdict.pop_back();
      verdicts.push_back(verdict);
    }
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << "the python3 oracle failed: " << command;
  }
  std::filesystem::remove_all(dir);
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
