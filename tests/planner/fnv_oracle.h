// FNV-1a 64 computed by Python's standard library, as an oracle for plan
// digests independent of the C++ hash and writers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_oracle.h"

namespace quarn::planner {

// FNV-1a 64 of each text (given in hex), computed by Python's standard
// library only, as an oracle independent of the C++ hash and writers.
inline std::vector<std::uint64_t> python_fnv1a64(const std::vector<std::string>& texts) {
  std::vector<std::string> args{"-c",
                                "import sys\n"
                                "for h in sys.argv[1:]:\n"
                                "    s = 0xcbf29ce484222325\n"
                                "    for b in bytes.fromhex(h):\n"
                                "        s = ((s ^ b) * 0x100000001b3) % (1 << 64)\n"
                                "    print(s)"};
  static constexpr char kHex[] = "0123456789abcdef";
  for (const std::string& text : texts) {
    std::string hex;
    for (unsigned char c : text) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    args.push_back(std::move(hex));
  }
  std::istringstream output(quarn::testing::run_python("python3", args));
  std::vector<std::uint64_t> digests;
  std::uint64_t value = 0;
  while (output >> value) digests.push_back(value);
  EXPECT_EQ(digests.size(), texts.size()) << "python3 oracle gave no answer";
  return digests;
}

}  // namespace quarn::planner
