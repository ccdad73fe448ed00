#include "python_oracle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

extern char** environ;

namespace quarn::testing {
namespace {

struct Outcome {
  bool started = false;
  int status = -1;
  std::string out;
};

Outcome spawn(const std::string& program, const std::vector<std::string>& args, const std::string& input,
              bool quiet) {
  Outcome outcome;
  char input_path[] = "/tmp/quarn_oracle_input_XXXXXX";
  const int input_fd = ::mkstemp(input_path);
  if (input_fd < 0) return outcome;
  ::close(input_fd);
  std::ofstream(input_path, std::ios::binary) << input;

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::remove(input_path);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_path, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned == 0) {
    outcome.started = true;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) outcome.out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = status;
  }
  ::close(pipe_fds[0]);
  std::remove(input_path);
  return outcome;
}

std::vector<std::string> candidates() {
  std::vector<std::string> out{"python3"};
  if (const char* root = std::getenv("PYENV_ROOT"); root != nullptr && *root != '\0') {
    out.push_back(std::string(root) + "/shims/python3");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    out.push_back(std::string(home) + "/.pyenv/shims/python3");
  }
  out.push_back("/usr/bin/python3");
  return out;
}

}  // namespace

std::string python_with(std::initializer_list<std::string_view> modules) {
  std::string imports = "import sys";
  std::string key;
  for (std::string_view module : modules) {
    imports += ", " + std::string(module);
    key += std::string(module) + ",";
  }
  static std::mutex mutex;
  static std::map<std::string, std::string> chosen;
  std::lock_guard lock(mutex);
  auto found = chosen.find(key);
  if (found == chosen.end()) {
    std::string interpreter;
    for (const std::string& candidate : candidates()) {
      Outcome outcome = spawn(candidate, {"-c", imports}, "", true);
      if (outcome.started && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) {
        interpreter = candidate;
        break;
      }
    }
    found = chosen.emplace(key, interpreter).first;
  }
  if (found->second.empty()) {
    ADD_FAILURE() << "no python3 that imports `" << imports << "` (tried python3, pyenv's shim and /usr/bin/python3)";
  }
  return found->second;
}

std::string run_python(const std::string& interpreter, const std::vector<std::string>& args,
                       const std::string& input) {
  if (interpreter.empty()) return "";
  Outcome outcome = spawn(interpreter, args, input, false);
  if (!outcome.started) {
    ADD_FAILURE() << "cannot start " << interpreter << ", which this test needs as an oracle";
    return "";
  }
  if (!WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0) {
    ADD_FAILURE() << interpreter << " oracle failed (status " << outcome.status << "); output: " << outcome.out;
  }
  return outcome.out;
}

std::string run_python_code(const std::string& code, const std::string& input, const std::string& interpreter) {
  return run_python(interpreter, {"-c", code}, input);
}

}  // namespace quarn::testing
