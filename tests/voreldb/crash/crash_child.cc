// The crash harness's writer process.
//
//   voreldb_crash_child <root> <seed> <first> <count> <point> <hit> <end>
//
// Opens the database under the local directory <root>, then writes batches
// <first> .. <first>+<count>-1 one after the other, each awaiting
// durability. Standard output carries one line per event, flushed at once:
// "S <n>" before batch n is handed over, "A <n>" once it is acknowledged,
// "E <n> <message>" when it fails (the child then stops writing), "O" once
// the open succeeded and "X <message>" when it failed. <point> and <hit>
// choose where the process kills itself (crash_workload.h);
// "replay_between" pauses the open between two replayed WAL tables and a
// watcher thread kills the process there. <end> is "close" (a clean close
// after the last batch) or "exit" (leave without closing).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/failpoint.h"
#include "crash_workload.h"
#include "objstore/local_store.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"

namespace {

using namespace voreldb;
using namespace voreldb::crash_testing;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fputs("usage: voreldb_crash_child <root> <seed> <first> <count> <point> <hit> <end>\n", stderr);
    return 2;
  }
  const std::string root = argv[1];
  const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t first = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t count = std::strtoull(argv[4], nullptr, 10);
  const std::string point = argv[5];
  const std::uint64_t hit = std::strtoull(argv[6], nullptr, 10);
  const std::string end = argv[7];

  auto local = quarn::objstore::LocalFileSystemStore::open(root);
  if (!local) {
    say("X " + local.error().to_string());
    return 1;
  }
  auto store = std::make_shared<writer_testing::HookStore>(*local);
  arm_kill_point(*store, point, hit);
  auto failpoints = std::make_shared<quarn::base::FailPointRegistry>();
  std::jthread watcher;
  if (point == "replay_between") {
    failpoints->pause("wal_replay_between_tables");
    watcher = std::jthread([failpoints] {
      failpoints->wait_for_paused("wal_replay_between_tables", 1);
      ::kill(::getpid(), SIGKILL);
    });
  }
  auto db = DbBuilder::create("db", store).with_settings(crash_settings()).with_failpoint_registry(failpoints).build();
  if (!db) {
    say("X " + db.error().msg());
    std::_Exit(1);
  }
  say("O");
  WriteOptions options;
  options.await_durable = true;
  for (std::uint64_t n = first; n < first + count; ++n) {
    say(fmt::format("S {}", n));
    auto written = db->write_with_options(to_batch(batch_ops(seed, n)), options);
    if (!written) {
      say(fmt::format("E {} {}", n, written.error().msg()));
      std::_Exit(0);
    }
    say(fmt::format("A {}", n));
  }
  if (end == "close") {
    if (auto closed = db->close(); !closed) say("E 0 " + closed.error().msg());
  }
  // Leaves without running destructors: nothing more reaches the store.
  std::_Exit(0);
}
