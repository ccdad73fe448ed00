#include "moto_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "objstore/http_client.h"

#ifndef QUARN_MOTO_LAUNCHER
#error "QUARN_MOTO_LAUNCHER must name tests/objstore/moto_launcher.py"
#endif
#ifndef QUARN_LIST_UPLOADS
#error "QUARN_LIST_UPLOADS must name tests/objstore/list_uploads.py"
#endif

namespace quarn::objstore::testing {
namespace {

std::mutex mutex;
std::unique_ptr<MotoServer> server;  // guarded by mutex

// Reads the port line; gives up after `seconds`.
int read_port(int fd, int seconds) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, seconds * 1000) <= 0) return -1;
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) return -1;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  int port = std::atoi(line.c_str());
  return port > 0 && port < 65536 ? port : -1;
}

// Closes the test environment's server at exit.
class MotoEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override { MotoServer::stop_instance(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new MotoEnvironment);

// Starts the launcher with `python`; the server's pid and port, or nothing.
std::optional<std::pair<pid_t, int>> start_with(const std::string& python) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The server must not outlive this test process, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execlp(python.c_str(), python.c_str(), QUARN_MOTO_LAUNCHER, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  int port = pid > 0 ? read_port(fds[0], 60) : -1;
  ::close(fds[0]);
  if (port < 0) {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return std::nullopt;
  }
  return std::pair{pid, port};
}

// Interpreters to try: QUARN_MOTO_PYTHON alone when set; otherwise python3
// from PATH, then pyenv's (moto is installed under pyenv, whose shims may be
// missing from PATH).
std::vector<std::string> interpreters() {
  if (const char* chosen = std::getenv("QUARN_MOTO_PYTHON"); chosen != nullptr && *chosen != '\0') return {chosen};
  std::vector<std::string> out{"python3"};
  std::string pyenv_root;
  if (const char* root = std::getenv("PYENV_ROOT"); root != nullptr && *root != '\0') {
    pyenv_root = root;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    pyenv_root = std::string(home) + "/.pyenv";
  }
  if (!pyenv_root.empty()) out.push_back(pyenv_root + "/shims/python3");
  return out;
}

}  // namespace

MotoServer& MotoServer::instance() {
  std::lock_guard lock(mutex);
  if (server) return *server;
  std::string tried;
  for (const std::string& python : interpreters()) {
    if (auto started = start_with(python)) {
      server.reset(new MotoServer(started->first, started->second, python));
      return *server;
    }
    tried += " `" + python + "`";
  }
  // Fail loudly: these tests never skip.
  ADD_FAILURE() << "could not start moto's S3 server (" << QUARN_MOTO_LAUNCHER << ") with" << tried
                << "; moto_server (python package moto 5.x) must be installed";
  throw std::runtime_error("moto server did not start");
}

void MotoServer::stop_instance() {
  std::lock_guard lock(mutex);
  server.reset();
}

MotoServer::~MotoServer() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string MotoServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string MotoServer::create_bucket() {
  static std::atomic<int> counter{0};
  std::string name = "quarn-test-" + std::to_string(counter.fetch_add(1));
  http::Client client(http::Timeouts{});
  // moto accepts unsigned requests.
  auto response = client.send(http::Request{"PUT", endpoint() + "/" + name, {}, {}});
  if (!response || response->status != 200) {
    ADD_FAILURE() << "creating bucket " << name << " failed: "
                  << (response ? std::to_string(response->status) : response.error());
    throw std::runtime_error("bucket creation failed");
  }
  return name;
}

std::shared_ptr<S3Store> MotoServer::make_store() { return store_for(create_bucket()); }

std::shared_ptr<S3Store> MotoServer::store_for(const std::string& bucket) {
  S3Config config;
  config.bucket = bucket;
  config.region = "us-east-1";
  config.endpoint = endpoint();
  config.allow_http = true;
  config.credentials = Credentials{"testing", "testing", std::nullopt};
  auto store = S3Store::open(std::move(config));
  if (!store) {
    ADD_FAILURE() << store.error().to_string();
    throw std::runtime_error("S3 store did not open");
  }
  return *store;
}

std::vector<std::string> MotoServer::unfinished_uploads(const std::string& bucket) {
  int fds[2];
  // Everything the child needs is built before the fork: it only execs.
  const std::string endpoint = this->endpoint();
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execlp(python_.c_str(), python_.c_str(), QUARN_LIST_UPLOADS, endpoint.c_str(), bucket.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "listing the uploads of " << bucket << " with " << python_ << " " << QUARN_LIST_UPLOADS
                  << " failed (status " << status << ")";
    throw std::runtime_error("listing uploads failed");
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace quarn::objstore::testing
