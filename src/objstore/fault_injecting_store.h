// A store wrapper for tests that injects scripted faults and records calls.
//
// Rules pick calls by operation, a path pattern ('*' matches any run of
// characters, '?' one character) and the attempt number: calls are counted
// per operation and path, from 1. The first rule that matches a call decides
// its fault:
// - fail_before: the call fails and never reaches the inner store;
// - fail_after: the call reaches the inner store and takes effect, then
//   fails anyway (a write that landed but whose answer was lost);
// - short_body: a get answers success with only the first N bytes of its
//   body;
// - break_body_after: a get whose body is longer than N bytes fails, as a
//   body stream that broke after N bytes;
// - break_list_after: a listing yields N items, then fails.
// Every call is recorded, faulted or not, with its outcome.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "objstore/object_store.h"

namespace quarn::objstore {

enum class Operation : std::uint8_t {
  Get,
  Put,
  PutMultipart,
  PutPart,
  CompleteMultipart,
  AbortMultipart,
  List,
  ListWithDelimiter,
  Delete,
};

std::string_view to_string(Operation operation);

struct Fault {
  enum class Kind : std::uint8_t { FailBefore, FailAfter, ShortBody, BreakBodyAfter, BreakListAfter };
  Kind kind = Kind::FailBefore;
  Error error = Error::generic("fault", "injected fault");
  std::uint64_t count = 0;  // bytes or list items

  static Fault fail_before(Error error) { return {Kind::FailBefore, std::move(error), 0}; }
  static Fault fail_after(Error error) { return {Kind::FailAfter, std::move(error), 0}; }
  static Fault short_body(std::uint64_t bytes) {
    return {Kind::ShortBody, Error::generic("fault", "short body"), bytes};
  }
  static Fault break_body_after(std::uint64_t bytes, Error error) {
    return {Kind::BreakBodyAfter, std::move(error), bytes};
  }
  static Fault break_list_after(std::uint64_t items, Error error) {
    return {Kind::BreakListAfter, std::move(error), items};
  }
};

struct FaultRule {
  Operation operation = Operation::Get;
  std::string path_pattern = "*";
  std::uint64_t first_attempt = 1;
  std::uint64_t last_attempt = std::numeric_limits<std::uint64_t>::max();
  Fault fault;
};

struct CallRecord {
  Operation operation = Operation::Get;
  std::string path;  // the object, the listing prefix or the upload's object
  std::uint64_t attempt = 0;
  std::optional<Fault::Kind> fault;
  // Nothing when the call succeeded.
  std::optional<ErrorKind> outcome;
  // Puts and multipart starts: the mode and attributes sent.
  PutMode::Kind mode = PutMode::Kind::Overwrite;
  Attributes attributes;
  // Gets: whether it was head-only, and the byte range asked for.
  bool head = false;
  std::optional<GetRange> range;
};

// True when `path` matches the glob `pattern`.
bool glob_match(std::string_view pattern, std::string_view path);

class FaultInjectingStore final : public ObjectStore, public std::enable_shared_from_this<FaultInjectingStore> {
 public:
  static std::shared_ptr<FaultInjectingStore> create(std::shared_ptr<ObjectStore> inner);

  void add_rule(FaultRule rule);
  void clear_rules();
  std::vector<CallRecord> calls() const;

  std::string display_name() const override { return "FaultInjecting(" + inner_->display_name() + ")"; }
  using ObjectStore::get;
  using ObjectStore::put;
  std::expected<PutResult, Error> put(const Path& location, Bytes payload, const PutOptions& options) override;
  std::expected<std::unique_ptr<MultipartUpload>, Error> put_multipart(const Path& location,
                                                                       const MultipartOptions& options) override;
  std::expected<GetResult, Error> get(const Path& location, const GetOptions& options) override;
  std::unique_ptr<ListStream> list(const Path& prefix, const std::optional<Path>& offset) override;
  std::expected<ListResult, Error> list_with_delimiter(const Path& prefix) override;
  std::expected<void, Error> delete_object(const Path& location) override;

  // Private to construction through create().
  explicit FaultInjectingStore(std::shared_ptr<ObjectStore> inner) : inner_(std::move(inner)) {}

 private:
  friend class FaultInjectingUpload;

  // Counts the call, records it and returns its index in calls_ and the
  // fault that applies to it.
  std::pair<std::size_t, std::optional<Fault>> begin_call(CallRecord record);
  void finish_call(std::size_t index, std::optional<ErrorKind> outcome);
  template <typename T>
  T finish(std::size_t index, T result) {
    finish_call(index, result ? std::nullopt : std::optional<ErrorKind>(result.error().kind()));
    return result;
  }

  // Constant after construction.
  std::shared_ptr<ObjectStore> inner_;

  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  std::vector<FaultRule> rules_;
  std::map<std::pair<Operation, std::string>, std::uint64_t> attempts_;
  std::vector<CallRecord> calls_;
};

}  // namespace quarn::objstore
