#include "python_oracle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace orvane::testing {

std::string run_python(const std::string& script, const std::string& input, const std::string& interpreter) {
  const auto dir = std::filesystem::temp_directory_path() / ("orvane_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto script_path = dir / "oracle.py";
  const auto input_path = dir / "input";
  std::ofstream(script_path) << script;
  std::ofstream(input_path, std::ios::binary) << input;
  const std::string command = interpreter + " " + script_path.string() + " < " + input_path.string() + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start " << interpreter << ", which these tests need as an oracle";
    return {};
  }
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  std::filesystem::remove_all(dir);
  if (status != 0) ADD_FAILURE() << interpreter << " oracle failed (status " << status << "): " << output;
  return output;
}

}  // namespace orvane::testing
