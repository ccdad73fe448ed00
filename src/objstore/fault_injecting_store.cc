#include "objstore/fault_injecting_store.h"

#include <fmt/format.h>

namespace quarn::objstore {

std::string_view to_string(Operation operation) {
  switch (operation) {
    case Operation::Get: return "get";
    case Operation::Put: return "put";
    case Operation::PutMultipart: return "put_multipart";
    case Operation::PutPart: return "put_part";
    case Operation::CompleteMultipart: return "complete_multipart";
    case Operation::AbortMultipart: return "abort_multipart";
    case Operation::List: return "list";
    case Operation::ListWithDelimiter: return "list_with_delimiter";
    case Operation::Delete: return "delete";
  }
  return "unknown";
}

bool glob_match(std::string_view pattern, std::string_view path) {
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_s = 0;
  while (s < path.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == path[s])) {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_s = s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

CallRecord record_of(Operation operation, std::string path) {
  CallRecord record;
  record.operation = operation;
  record.path = std::move(path);
  return record;
}

// Yields `limit` items of the inner listing, then fails.
class BreakingListStream final : public ListStream {
 public:
  BreakingListStream(std::unique_ptr<ListStream> inner, std::uint64_t limit, Error error)
      : inner_(std::move(inner)), limit_(limit), error_(std::move(error)) {}

  std::expected<std::optional<ObjectMeta>, Error> next() override {
    if (done_) return std::nullopt;
    if (yielded_ == limit_) {
      done_ = true;
      return std::unexpected(error_);
    }
    auto item = inner_->next();
    if (!item || !*item) done_ = true;
    if (item && *item) ++yielded_;
    return item;
  }

 private:
  std::unique_ptr<ListStream> inner_;
  std::uint64_t limit_;
  Error error_;
  std::uint64_t yielded_ = 0;
  bool done_ = false;
};

// Drains the inner listing, then fails.
class FailAfterListStream final : public ListStream {
 public:
  FailAfterListStream(std::unique_ptr<ListStream> inner, Error error)
      : inner_(std::move(inner)), error_(std::move(error)) {}

  std::expected<std::optional<ObjectMeta>, Error> next() override {
    if (done_) return std::nullopt;
    done_ = true;
    while (true) {
      auto item = inner_->next();
      if (!item || !*item) break;
    }
    return std::unexpected(error_);
  }

 private:
  std::unique_ptr<ListStream> inner_;
  Error error_;
  bool done_ = false;
};

}  // namespace

class FaultInjectingUpload final : public MultipartUpload {
 public:
  FaultInjectingUpload(std::shared_ptr<FaultInjectingStore> store, Path location,
                       std::unique_ptr<MultipartUpload> inner)
      : store_(std::move(store)), location_(std::move(location)), inner_(std::move(inner)) {}

  std::expected<void, Error> put_part(Bytes data) override {
    return run(Operation::PutPart, [&] { return inner_->put_part(std::move(data)); });
  }
  std::expected<PutResult, Error> complete() override {
    return run(Operation::CompleteMultipart, [&] { return inner_->complete(); });
  }
  std::expected<void, Error> abort() override {
    return run(Operation::AbortMultipart, [&] { return inner_->abort(); });
  }

 private:
  template <typename Call>
  auto run(Operation operation, Call&& call) -> decltype(call()) {
    auto [index, fault] = store_->begin_call(record_of(operation, location_.str()));
    if (fault && fault->kind == Fault::Kind::FailBefore) {
      return store_->finish(index, decltype(call())(std::unexpected(fault->error)));
    }
    auto result = call();
    if (fault && fault->kind == Fault::Kind::FailAfter) {
      return store_->finish(index, decltype(call())(std::unexpected(fault->error)));
    }
    return store_->finish(index, std::move(result));
  }

  std::shared_ptr<FaultInjectingStore> store_;
  Path location_;
  std::unique_ptr<MultipartUpload> inner_;
};

std::shared_ptr<FaultInjectingStore> FaultInjectingStore::create(std::shared_ptr<ObjectStore> inner) {
  return std::make_shared<FaultInjectingStore>(std::move(inner));
}

void FaultInjectingStore::add_rule(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void FaultInjectingStore::clear_rules() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::vector<CallRecord> FaultInjectingStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::pair<std::size_t, std::optional<Fault>> FaultInjectingStore::begin_call(CallRecord record) {
  std::lock_guard lock(mutex_);
  record.attempt = ++attempts_[{record.operation, record.path}];
  std::optional<Fault> fault;
  for (const FaultRule& rule : rules_) {
    if (rule.operation == record.operation && record.attempt >= rule.first_attempt &&
        record.attempt <= rule.last_attempt && glob_match(rule.path_pattern, record.path)) {
      fault = rule.fault;
      break;
    }
  }
  if (fault) record.fault = fault->kind;
  calls_.push_back(std::move(record));
  return {calls_.size() - 1, std::move(fault)};
}

void FaultInjectingStore::finish_call(std::size_t index, std::optional<ErrorKind> outcome) {
  std::lock_guard lock(mutex_);
  calls_[index].outcome = outcome;
}

std::expected<PutResult, Error> FaultInjectingStore::put(const Path& location, Bytes payload,
                                                         const PutOptions& options) {
  CallRecord record = record_of(Operation::Put, location.str());
  record.mode = options.mode.kind;
  record.attributes = options.attributes;
  auto [index, fault] = begin_call(std::move(record));
  using Result = std::expected<PutResult, Error>;
  if (fault && fault->kind == Fault::Kind::FailBefore) return finish(index, Result(std::unexpected(fault->error)));
  auto result = inner_->put(location, std::move(payload), options);
  if (fault && fault->kind == Fault::Kind::FailAfter) return finish(index, Result(std::unexpected(fault->error)));
  return finish(index, std::move(result));
}

std::expected<std::unique_ptr<MultipartUpload>, Error> FaultInjectingStore::put_multipart(
    const Path& location, const MultipartOptions& options) {
  CallRecord record = record_of(Operation::PutMultipart, location.str());
  record.attributes = options.attributes;
  auto [index, fault] = begin_call(std::move(record));
  using Result = std::expected<std::unique_ptr<MultipartUpload>, Error>;
  if (fault && fault->kind == Fault::Kind::FailBefore) return finish(index, Result(std::unexpected(fault->error)));
  auto result = inner_->put_multipart(location, options);
  if (fault && fault->kind == Fault::Kind::FailAfter) return finish(index, Result(std::unexpected(fault->error)));
  if (result) {
    result = std::make_unique<FaultInjectingUpload>(shared_from_this(), location, std::move(*result));
  }
  return finish(index, std::move(result));
}

std::expected<GetResult, Error> FaultInjectingStore::get(const Path& location, const GetOptions& options) {
  CallRecord record = record_of(Operation::Get, location.str());
  record.head = options.head;
  record.range = options.range;
  auto [index, fault] = begin_call(std::move(record));
  using Result = std::expected<GetResult, Error>;
  if (fault && fault->kind == Fault::Kind::FailBefore) return finish(index, Result(std::unexpected(fault->error)));
  auto result = inner_->get(location, options);
  if (fault && result) {
    switch (fault->kind) {
      case Fault::Kind::FailAfter:
        return finish(index, Result(std::unexpected(fault->error)));
      case Fault::Kind::ShortBody:
        if (result->body.size() > fault->count) result->body = result->body.slice(0, fault->count);
        break;
      case Fault::Kind::BreakBodyAfter:
        if (result->body.size() > fault->count) {
          Error error = fault->error;
          return finish(index, Result(std::unexpected(Error(
                                   error.kind(), error.store(), location.str(),
                                   fmt::format("{} (body broke after {} bytes)", error.message(), fault->count)))));
        }
        break;
      default:
        break;
    }
  }
  return finish(index, std::move(result));
}

std::unique_ptr<ListStream> FaultInjectingStore::list(const Path& prefix, const std::optional<Path>& offset) {
  auto [index, fault] = begin_call(record_of(Operation::List, prefix.str()));
  if (fault && fault->kind == Fault::Kind::FailBefore) {
    finish_call(index, fault->error.kind());
    return make_error_list_stream(fault->error);
  }
  auto stream = inner_->list(prefix, offset);
  if (fault && fault->kind == Fault::Kind::FailAfter) {
    finish_call(index, fault->error.kind());
    return std::make_unique<FailAfterListStream>(std::move(stream), fault->error);
  }
  if (fault && fault->kind == Fault::Kind::BreakListAfter) {
    finish_call(index, fault->error.kind());
    return std::make_unique<BreakingListStream>(std::move(stream), fault->count, fault->error);
  }
  // The outcome of a listing shows only while it is read; the call itself
  // is recorded as started.
  finish_call(index, std::nullopt);
  return stream;
}

std::expected<ListResult, Error> FaultInjectingStore::list_with_delimiter(const Path& prefix) {
  auto [index, fault] =
      begin_call(record_of(Operation::ListWithDelimiter, prefix.str()));
  using Result = std::expected<ListResult, Error>;
  if (fault && fault->kind == Fault::Kind::FailBefore) return finish(index, Result(std::unexpected(fault->error)));
  auto result = inner_->list_with_delimiter(prefix);
  if (fault && result && fault->kind == Fault::Kind::BreakListAfter) {
    return finish(index, Result(std::unexpected(fault->error)));
  }
  if (fault && fault->kind == Fault::Kind::FailAfter) return finish(index, Result(std::unexpected(fault->error)));
  return finish(index, std::move(result));
}

std::expected<void, Error> FaultInjectingStore::delete_object(const Path& location) {
  auto [index, fault] = begin_call(record_of(Operation::Delete, location.str()));
  using Result = std::expected<void, Error>;
  if (fault && fault->kind == Fault::Kind::FailBefore) return finish(index, Result(std::unexpected(fault->error)));
  auto result = inner_->delete_object(location);
  if (fault && fault->kind == Fault::Kind::FailAfter) return finish(index, Result(std::unexpected(fault->error)));
  return finish(index, std::move(result));
}

}  // namespace quarn::objstore
