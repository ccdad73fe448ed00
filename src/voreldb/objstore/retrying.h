// The retrying layer of the engine's object-store stack, outermost.
//
// `RetryingObjectStore` repeats every call that fails with a kind worth
// repeating (generic failures, permission and authentication refusals),
// waiting 100 ms, 200 ms, 400 ms, 800 ms and then 1 s between attempts on the
// engine's clock, without a limit on attempts. Failures that can never
// succeed (not found, a bad path, a range outside the object, a missing
// bucket, ...) are returned at once. Every wait also ends when the layer's
// stop token is requested (the engine shuts down): the call then returns the
// last error it saw, so shutdown never hangs on a store that keeps failing.
// The stop token is required: a layer that could never stop would turn a
// lasting outage into a hang.
//
// Conditional puts (create-if-absent, update-if-version-matches) and
// multipart puts carry a put identifier, a ULID stored with the object as the
// attribute "voreldbputid". When a repeated put meets its own earlier,
// unseen success as already-exists or precondition-failed, the layer reads
// the object's attributes back: if they carry this call's identifier, the
// put is reported as successful. A store that keeps no attributes gets the
// put again without the identifier.
//
// Thread-safety: safe for concurrent access; each call keeps its own retry
// state.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/program_fault.h"
#include "objstore/object_store.h"
#include "voreldb/clock.h"
#include "voreldb/rand.h"

namespace voreldb {

inline constexpr std::string_view kPutIdAttribute = "voreldbputid";
inline constexpr std::string_view kRetryingLogTarget = "voreldb::retrying_object_store";

// Whether the layer repeats an error of this kind.
bool is_retryable(quarn::objstore::ErrorKind kind);

// The wait before attempt `attempt` + 1 (attempt counts from 1): 100 ms
// doubled per attempt, at most 1 s.
Duration retry_backoff(std::uint32_t attempt);

class RetryingObjectStore final : public quarn::objstore::ObjectStore,
                                  public std::enable_shared_from_this<RetryingObjectStore> {
 public:
  static std::shared_ptr<RetryingObjectStore> create(std::shared_ptr<quarn::objstore::ObjectStore> inner,
                                                     std::shared_ptr<const DbRand> rand,
                                                     std::shared_ptr<const SystemClock> clock,
                                                     std::stop_token stop);

  std::string display_name() const override { return "RetryingObjectStore(" + inner_->display_name() + ")"; }
  // RetryingObjectStore { inner: <inner display name>, rand: DbRand { .. }, clock: "<clock>" }
  std::string debug_string() const {
    return "RetryingObjectStore { inner: " + inner_->display_name() + ", rand: " + rand_->debug_string() +
           ", clock: \"<clock>\" }";
  }

  using ObjectStore::get;
  using ObjectStore::put;
  std::expected<quarn::objstore::PutResult, quarn::objstore::Error> put(
      const quarn::objstore::Path& location, quarn::base::Bytes payload,
      const quarn::objstore::PutOptions& options) override;
  std::expected<std::unique_ptr<quarn::objstore::MultipartUpload>, quarn::objstore::Error> put_multipart(
      const quarn::objstore::Path& location, const quarn::objstore::MultipartOptions& options) override;
  // A ranged get reads the whole range and checks its length inside the
  // attempt; a short body is repeated.
  std::expected<quarn::objstore::GetResult, quarn::objstore::Error> get(
      const quarn::objstore::Path& location, const quarn::objstore::GetOptions& options) override;
  // The whole listing is collected inside one attempt; a listing that fails
  // part way starts again, so the caller never sees items of a failed attempt.
  std::unique_ptr<quarn::objstore::ListStream> list(const quarn::objstore::Path& prefix,
                                                    const std::optional<quarn::objstore::Path>& offset) override;
  std::expected<quarn::objstore::ListResult, quarn::objstore::Error> list_with_delimiter(
      const quarn::objstore::Path& prefix) override;
  std::expected<void, quarn::objstore::Error> delete_object(const quarn::objstore::Path& location) override;

  // A copy of `attributes` with "voreldbputid" set to `put_id`, replacing a
  // caller's value under that name.
  static quarn::objstore::Attributes with_put_id(quarn::objstore::Attributes attributes, std::string_view put_id);
  // The object's metadata when it carries `put_id`; nothing otherwise,
  // including when it cannot be read.
  std::optional<quarn::objstore::ObjectMeta> verify_put_succeeded(const quarn::objstore::Path& location,
                                                                  std::string_view put_id);

  // Private to construction through create().
  RetryingObjectStore(std::shared_ptr<quarn::objstore::ObjectStore> inner, std::shared_ptr<const DbRand> rand,
                      std::shared_ptr<const SystemClock> clock, std::stop_token stop)
      : inner_(std::move(inner)), rand_(std::move(rand)), clock_(std::move(clock)), stop_(std::move(stop)) {
    quarn::base::check_invariant(stop_.stop_possible(), "retrying object store with a stop token that can never stop");
  }

 private:
  friend class RetryingMultipartUpload;

  // Runs `attempt` until it succeeds, fails with a kind that is not
  // repeated, or the stop token ends a wait (then with the last error).
  template <typename F>
  auto retry(F&& attempt) -> decltype(attempt());

  // A new put identifier: a ULID of the clock's time and this thread's
  // generator.
  std::string new_put_id() const;

  // Constant after construction.
  const std::shared_ptr<quarn::objstore::ObjectStore> inner_;
  const std::shared_ptr<const DbRand> rand_;
  const std::shared_ptr<const SystemClock> clock_;
  const std::stop_token stop_;
};

}  // namespace voreldb
