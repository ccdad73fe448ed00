// The object store's error: a kind that tells the caller what to do next, the
// store that raised it, the object path it concerns and a message.
//
// Kinds (callers decide on them; the message is for people):
// - NotFound: the object does not exist.
// - AlreadyExists: a create-if-absent put found the object present.
// - Precondition: an update-if-match put found another version (or none).
// - NotModified: a conditional get found the version the caller already has.
// - NotImplemented: the store lacks the feature (a local directory keeps no
//   attributes).
// - NotSupported: the request is one the store cannot carry out as asked.
// - PermissionDenied / Unauthenticated: the store refused the caller.
// - InvalidPath: an object path failed validation, would leave the store, or
//   cannot hold an object in this store (a local directory store cannot keep
//   `a/b` beside an object `a`, nor an object where a directory of others is).
// - RangeNotSatisfiable: a ranged get starts past the object's end or runs
//   backwards.
// - BucketNotFound: the store's bucket does not exist (a configuration fault,
//   never to be read as a missing object).
// - Generic: anything else (network, timeouts, server errors, bad answers),
//   with the source's description in the message.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace quarn::objstore {

enum class ErrorKind : std::uint8_t {
  Generic,
  NotFound,
  AlreadyExists,
  Precondition,
  NotModified,
  NotImplemented,
  NotSupported,
  PermissionDenied,
  Unauthenticated,
  InvalidPath,
  RangeNotSatisfiable,
  BucketNotFound,
};

std::string_view to_string(ErrorKind kind);

class [[nodiscard]] Error {
 public:
  Error(ErrorKind kind, std::string store, std::string path, std::string message)
      : kind_(kind), store_(std::move(store)), path_(std::move(path)), message_(std::move(message)) {}

  static Error generic(std::string store, std::string message, std::string path = {}) {
    return Error(ErrorKind::Generic, std::move(store), std::move(path), std::move(message));
  }
  static Error not_found(std::string store, std::string path) {
    return Error(ErrorKind::NotFound, std::move(store), std::move(path), "object not found");
  }
  static Error already_exists(std::string store, std::string path) {
    return Error(ErrorKind::AlreadyExists, std::move(store), std::move(path), "object already exists");
  }
  static Error precondition(std::string store, std::string path, std::string message) {
    return Error(ErrorKind::Precondition, std::move(store), std::move(path), std::move(message));
  }
  static Error not_modified(std::string store, std::string path) {
    return Error(ErrorKind::NotModified, std::move(store), std::move(path), "object not modified");
  }
  static Error not_implemented(std::string store, std::string message, std::string path = {}) {
    return Error(ErrorKind::NotImplemented, std::move(store), std::move(path), std::move(message));
  }
  static Error not_supported(std::string store, std::string message, std::string path = {}) {
    return Error(ErrorKind::NotSupported, std::move(store), std::move(path), std::move(message));
  }
  static Error invalid_path(std::string path, std::string message) {
    return Error(ErrorKind::InvalidPath, "path", std::move(path), std::move(message));
  }
  static Error range_not_satisfiable(std::string store, std::string message, std::string path = {}) {
    return Error(ErrorKind::RangeNotSatisfiable, std::move(store), std::move(path), std::move(message));
  }

  ErrorKind kind() const { return kind_; }
  // The store or layer that raised the error ("memory", "local", "s3", ...).
  const std::string& store() const { return store_; }
  // The object path concerned; empty when the error concerns no one object.
  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }

  // "not found [store=s3, path=a/b]: object not found"
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::string store_;
  std::string path_;
  std::string message_;
};

inline std::ostream& operator<<(std::ostream& out, ErrorKind kind) { return out << to_string(kind); }
inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.to_string(); }

}  // namespace quarn::objstore
