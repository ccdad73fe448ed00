// Small helpers the engine benchmarks share: ending a run that cannot go on,
// and fresh scratch directories.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace voreldb::bench {

// A benchmark whose setup or result is wrong stops the whole run.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
  std::abort();
}

// An empty directory under the temporary directory, named after the
// benchmark (`prefix`), the process and `name`.
inline std::filesystem::path fresh_directory(const std::string& prefix, const std::string& name) {
  static std::atomic<int> next{0};
  auto dir = std::filesystem::temp_directory_path() /
             fmt::format("{}_{}_{}_{}", prefix, ::getpid(), name, next.fetch_add(1));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace voreldb::bench
