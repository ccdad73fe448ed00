// The errors of the full-text engine and their fixed texts.
//
// `OrvaneError` is the engine's one error type. The directory layer has an
// error type per kind of operation (`OpenReadError`, `OpenWriteError`,
// `OpenDirectoryError`, `DeleteError`, `LockError`); `DataCorruption` marks
// files whose content cannot be relied on, `Incompatibility` files written
// by an incompatible engine, `DeserializeError` stored document values that
// do not decode. Each converts into `OrvaneError` keeping its payload whole.
//
// Every type has a display form (`to_string`, the engine's message, part of
// its contract) and a debug form (`debug`, the structural text: a variant
// name, a tuple-like `Name(fields)` or a record-like `Name { a: b }`, with
// paths and texts in double quotes), which several display forms embed.
// I/O errors are held shared so every error is cheap to copy.
//
// Thread-safety: value types; copies may move between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/aggregation/error.h"
#include "orvane/common/io_error.h"
#include "orvane/version.h"

namespace orvane {

struct DataCorruption {
  std::optional<std::string> filepath;
  std::string comment;

  static DataCorruption comment_only(std::string comment) { return {std::nullopt, std::move(comment)}; }
  // "Data corruption (in file `\"x\"`): comment."
  std::string to_string() const;
  std::string debug() const;
};

struct IndexFormatMismatch {
  Version library_version;
  Version index_version;
};
struct CompressionKindMismatch {
  std::string library_compression_format;
  std::string index_compression_format;
};

struct Incompatibility {
  std::variant<IndexFormatMismatch, CompressionKindMismatch> value;

  std::string to_string() const;
  std::string debug() const;
};

struct OpenReadError {
  struct FileDoesNotExist {
    std::string path;
  };
  struct IoError {
    SharedIoError io_error;
    std::string filepath;
  };
  struct IncompatibleIndex {
    Incompatibility incompatibility;
  };
  std::variant<FileDoesNotExist, IoError, IncompatibleIndex> value;

  static OpenReadError file_does_not_exist(std::string path) { return {FileDoesNotExist{std::move(path)}}; }
  static OpenReadError wrap_io_error(orvane::IoError io_error, std::string path) {
    return {IoError{share(std::move(io_error)), std::move(path)}};
  }
  static OpenReadError incompatible_index(Incompatibility incompatibility) {
    return {IncompatibleIndex{std::move(incompatibility)}};
  }
  std::string to_string() const;
  std::string debug() const;
};

struct OpenWriteError {
  struct FileAlreadyExists {
    std::string path;
  };
  struct IoError {
    SharedIoError io_error;
    std::string filepath;
  };
  std::variant<FileAlreadyExists, IoError> value;

  static OpenWriteError file_already_exists(std::string path) { return {FileAlreadyExists{std::move(path)}}; }
  static OpenWriteError wrap_io_error(orvane::IoError io_error, std::string path) {
    return {IoError{share(std::move(io_error)), std::move(path)}};
  }
  std::string to_string() const;
  std::string debug() const;
};

struct OpenDirectoryError {
  struct DoesNotExist {
    std::string path;
  };
  struct NotADirectory {
    std::string path;
  };
  struct FailedToCreateTempDir {
    SharedIoError io_error;
  };
  struct IoError {
    SharedIoError io_error;
    std::string directory_path;
  };
  std::variant<DoesNotExist, NotADirectory, FailedToCreateTempDir, IoError> value;

  static OpenDirectoryError wrap_io_error(orvane::IoError io_error, std::string directory_path) {
    return {IoError{share(std::move(io_error)), std::move(directory_path)}};
  }
  std::string to_string() const;
  std::string debug() const;
};

struct DeleteError {
  struct FileDoesNotExist {
    std::string path;
  };
  struct IoError {
    SharedIoError io_error;
    std::string filepath;
  };
  std::variant<FileDoesNotExist, IoError> value;

  static DeleteError file_does_not_exist(std::string path) { return {FileDoesNotExist{std::move(path)}}; }
  static DeleteError wrap_io_error(orvane::IoError io_error, std::string path) {
    return {IoError{share(std::move(io_error)), std::move(path)}};
  }
  std::string to_string() const;
  std::string debug() const;
};

struct LockError {
  struct LockBusy {};
  struct IoError {
    SharedIoError io_error;
  };
  std::variant<LockBusy, IoError> value;

  static LockError lock_busy() { return {LockBusy{}}; }
  static LockError wrap_io_error(orvane::IoError io_error) { return {IoError{share(std::move(io_error))}}; }
  bool is_busy() const { return std::holds_alternative<LockBusy>(value); }
  // Only a debug form: "LockBusy" or "IoError(...)".
  std::string debug() const;
};

// The kinds of value a stored-document decoder distinguishes.
enum class ValueType : std::uint8_t {
  Null, String, U64, I64, F64, DateTime, Facet, Bytes, IpAddr, Bool, PreTokStr, Array, Object, JSONObject,
};
std::string_view to_string(ValueType type);

struct DeserializeError {
  struct UnsupportedType {
    ValueType type;
  };
  struct TypeMismatch {
    ValueType expected;
    ValueType actual;
  };
  struct CorruptedValue {
    SharedIoError io_error;
  };
  struct Custom {
    std::string message;
  };
  struct UnsupportedVersion {
    std::uint32_t found;
    std::uint32_t max_supported;
  };
  std::variant<UnsupportedType, TypeMismatch, CorruptedValue, Custom, UnsupportedVersion> value;

  std::string to_string() const;
  std::string debug() const;
};

class [[nodiscard]] OrvaneError {
 public:
  enum class Kind : std::uint8_t {
    AggregationError,
    OpenDirectoryError,
    OpenReadError,
    OpenWriteError,
    IndexAlreadyExists,
    LockFailure,
    IoError,
    DataCorruption,
    Poisoned,
    FieldNotFound,
    InvalidArgument,
    ErrorInThread,
    IndexBuilderMissingArgument,
    SchemaError,
    SystemError,
    IncompatibleIndex,
    InternalError,
    DeserializeError,
  };

  struct LockFailure {
    LockError error;
    std::optional<std::string> context;
  };

  // Conversions that keep the payload whole.
  // Held boxed: it is rare, and a large inline case slows every error copy.
  OrvaneError(orvane::AggregationError error)
      : kind_(Kind::AggregationError), payload_(std::make_shared<const orvane::AggregationError>(std::move(error))) {}
  OrvaneError(orvane::OpenDirectoryError error) : kind_(Kind::OpenDirectoryError), payload_(std::move(error)) {}
  OrvaneError(orvane::OpenReadError error) : kind_(Kind::OpenReadError), payload_(std::move(error)) {}
  OrvaneError(orvane::OpenWriteError error) : kind_(Kind::OpenWriteError), payload_(std::move(error)) {}
  OrvaneError(orvane::DataCorruption error) : kind_(Kind::DataCorruption), payload_(std::move(error)) {}
  OrvaneError(orvane::DeserializeError error) : kind_(Kind::DeserializeError), payload_(std::move(error)) {}
  OrvaneError(orvane::IoError error) : kind_(Kind::IoError), payload_(share(std::move(error))) {}
  // A lock error without context text.
  OrvaneError(LockError error) : kind_(Kind::LockFailure), payload_(LockFailure{std::move(error), std::nullopt}) {}

  static OrvaneError index_already_exists() { return OrvaneError(Kind::IndexAlreadyExists, std::monostate{}); }
  static OrvaneError lock_failure(LockError error, std::optional<std::string> context) {
    return OrvaneError(Kind::LockFailure, LockFailure{std::move(error), std::move(context)});
  }
  static OrvaneError io_error(SharedIoError error) { return OrvaneError(Kind::IoError, std::move(error)); }
  static OrvaneError poisoned() { return OrvaneError(Kind::Poisoned, std::monostate{}); }
  static OrvaneError field_not_found(std::string text) { return text_error(Kind::FieldNotFound, std::move(text)); }
  static OrvaneError invalid_argument(std::string text) { return text_error(Kind::InvalidArgument, std::move(text)); }
  static OrvaneError error_in_thread(std::string text) { return text_error(Kind::ErrorInThread, std::move(text)); }
  static OrvaneError index_builder_missing_argument(std::string_view text) {
    return text_error(Kind::IndexBuilderMissingArgument, std::string(text));
  }
  static OrvaneError schema_error(std::string text) { return text_error(Kind::SchemaError, std::move(text)); }
  static OrvaneError system_error(std::string text) { return text_error(Kind::SystemError, std::move(text)); }
  static OrvaneError incompatible_index(Incompatibility incompatibility) {
    return OrvaneError(Kind::IncompatibleIndex, std::move(incompatibility));
  }
  static OrvaneError internal_error(std::string text) { return text_error(Kind::InternalError, std::move(text)); }

  Kind kind() const { return kind_; }
  // The payload of the variant, or null for another variant.
  template <typename T>
  const T* get() const {
    if constexpr (std::is_same_v<T, orvane::AggregationError>) {
      const auto* boxed = std::get_if<std::shared_ptr<const orvane::AggregationError>>(&payload_);
      return boxed ? boxed->get() : nullptr;
    } else {
      return std::get_if<T>(&payload_);
    }
  }
  // The text of the text-carrying variants ("" for the others).
  std::string_view text() const;

  std::string to_string() const;
  std::string debug() const;

 private:
  using Payload = std::variant<std::monostate, std::shared_ptr<const orvane::AggregationError>, orvane::OpenDirectoryError,
                               orvane::OpenReadError, orvane::OpenWriteError, LockFailure, SharedIoError,
                               orvane::DataCorruption, std::string, Incompatibility, orvane::DeserializeError>;
  OrvaneError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  static OrvaneError text_error(Kind kind, std::string text) { return OrvaneError(kind, std::move(text)); }

  Kind kind_;
  Payload payload_;
};

std::string_view to_string(OrvaneError::Kind kind);

template <typename T>
using Result = std::expected<T, OrvaneError>;

}  // namespace orvane
