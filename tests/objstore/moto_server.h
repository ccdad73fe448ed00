// A moto S3 server for the tests of this process.
//
// The first call of instance() starts tests/objstore/moto_launcher.py on a
// free loopback port, with the interpreter named by QUARN_MOTO_PYTHON, else
// with python3 from PATH and then pyenv's python3. Each test process has its
// own server (ctest runs every case in a process of its own); it dies with
// the process and the test environment stops it at exit. A missing moto is
// a test failure, never a skip. Uploads are listed by
// tests/objstore/list_uploads.py with boto3 of the same interpreter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "objstore/s3_store.h"

namespace quarn::objstore::testing {

class MotoServer {
 public:
  // The running server; a failure to start it aborts the calling test.
  static MotoServer& instance();
  // Stops the server if this process started one.
  static void stop_instance();

  std::string endpoint() const;
  // Creates a bucket with a name no other call of this process used.
  std::string create_bucket();
  // A store over a fresh bucket.
  std::shared_ptr<S3Store> make_store();
  // A store over `bucket`.
  std::shared_ptr<S3Store> store_for(const std::string& bucket);
  // The unfinished multipart uploads of `bucket` as boto3 lists them, as
  // "key<TAB>number of stored parts" lines; a failure aborts the calling
  // test.
  std::vector<std::string> unfinished_uploads(const std::string& bucket);

  ~MotoServer();

 private:
  MotoServer(int pid, int port, std::string python) : pid_(pid), port_(port), python_(std::move(python)) {}
  int pid_;
  int port_;
  std::string python_;  // the interpreter that runs moto, which has boto3 too
};

}  // namespace quarn::objstore::testing
