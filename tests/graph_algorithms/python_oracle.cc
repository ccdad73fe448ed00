#include "python_oracle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#ifndef QUARN_GRAPH_ORACLE
#error "QUARN_GRAPH_ORACLE must name tests/graph_algorithms/graph_oracle.py"
#endif

namespace quarn::graph::testing {
namespace {

std::vector<std::string> interpreters() {
  std::vector<std::string> out{"python3"};
  if (const char* root = std::getenv("PYENV_ROOT"); root != nullptr && *root != '\0') {
    out.push_back(std::string(root) + "/shims/python3");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    out.push_back(std::string(home) + "/.pyenv/shims/python3");
  }
  return out;
}

bool run(const std::string& command, std::string& out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return pclose(pipe) == 0;
}

const std::string& python() {
  static const std::string chosen = [] {
    for (const std::string& candidate : interpreters()) {
      std::string ignored;
      if (run("'" + candidate + "' -c 'import networkx' 2>/dev/null", ignored)) return candidate;
    }
    return std::string();
  }();
  return chosen;
}

}  // namespace

std::string run_oracle(const std::string& mode, const std::string& input) {
  if (python().empty()) {
    ADD_FAILURE() << "no python3 with networkx found (tried python3 and pyenv's shim); the graph oracle tests need it";
    return "";
  }
  char path[] = "/tmp/quarn_graph_oracle_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return "";
  }
  close(fd);
  std::ofstream(path, std::ios::binary) << input;
  std::string out;
  const bool ok = run("'" + python() + "' '" QUARN_GRAPH_ORACLE "' " + mode + " " + path, out);
  std::remove(path);
  if (!ok) ADD_FAILURE() << "graph oracle failed in mode " << mode;
  return out;
}

}  // namespace quarn::graph::testing
