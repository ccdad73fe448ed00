#include "orvane/error.h"

#include <fmt/format.h>

#include "base/overloaded.h"

namespace orvane {

namespace {

using quarn::base::Overloaded;

std::string optional_debug(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quote(*text)) : "None";
}

}  // namespace

std::string DataCorruption::to_string() const {
  std::string out = "Data corruption";
  if (filepath) out += fmt::format(" (in file `{}`)", debug_quote(*filepath));
  return out + fmt::format(": {}.", comment);
}

std::string DataCorruption::debug() const {
  return fmt::format("DataCorruption {{ filepath: {}, comment: {} }}", optional_debug(filepath),
                     debug_quote(comment));
}

std::string Incompatibility::to_string() const {
  return std::visit(
      Overloaded{
          [](const IndexFormatMismatch& m) {
            const Version& index = m.index_version;
            return fmt::format(
                "{}. {}",
                fmt::format("Library version: {}, index version: {}", m.library_version.index_format_version,
                            index.index_format_version),
                fmt::format("Change orvane to a version compatible with index format {} (e.g. {}.{}.x) and rebuild "
                            "your project.",
                            index.index_format_version, index.major, index.minor));
          },
          [](const CompressionKindMismatch& m) {
            return fmt::format("{}. {}",
                               fmt::format("Library was compiled with {} compression, index was compressed with {}",
                                           debug_quote(m.library_compression_format),
                                           debug_quote(m.index_compression_format)),
                               fmt::format("Change the feature flag to {} and rebuild the library",
                                           debug_quote(m.index_compression_format)));
          },
      },
      value);
}

std::string Incompatibility::debug() const {
  return std::visit(Overloaded{
                        [](const IndexFormatMismatch& m) {
                          return fmt::format("IndexFormatMismatch {{ library_version: {}, index_version: {} }}",
                                             m.library_version.debug(), m.index_version.debug());
                        },
                        [](const CompressionKindMismatch& m) {
                          return fmt::format(
                              "CompressionKindMismatch {{ library_compression_format: {}, "
                              "index_compression_format: {} }}",
                              debug_quote(m.library_compression_format), debug_quote(m.index_compression_format));
                        },
                    },
                    value);
}

std::string OpenReadError::to_string() const {
  return std::visit(Overloaded{
                        [](const FileDoesNotExist& e) {
                          return fmt::format("Files does not exist: {}", debug_quote(e.path));
                        },
                        [](const IoError& e) {
                          return fmt::format("IoError: '{}' happened while opening the following file for Read: {}.",
                                             e.io_error->debug(), e.filepath);
                        },
                        [](const IncompatibleIndex& e) {
                          return fmt::format("Index version unsupported: {}", e.incompatibility.to_string());
                        },
                    },
                    value);
}

std::string OpenReadError::debug() const {
  return std::visit(Overloaded{
                        [](const FileDoesNotExist& e) { return fmt::format("FileDoesNotExist({})", debug_quote(e.path)); },
                        [](const IoError& e) {
                          return fmt::format("IoError {{ io_error: {}, filepath: {} }}", e.io_error->debug(),
                                             debug_quote(e.filepath));
                        },
                        [](const IncompatibleIndex& e) {
                          return fmt::format("IncompatibleIndex({})", e.incompatibility.debug());
                        },
                    },
                    value);
}

std::string OpenWriteError::to_string() const {
  return std::visit(Overloaded{
                        [](const FileAlreadyExists& e) { return fmt::format("File already exists: '{}'", e.path); },
                        [](const IoError& e) {
                          return fmt::format("IoError '{}' while opening file for write: '{}'.", e.io_error->debug(),
                                             e.filepath);
                        },
                    },
                    value);
}

std::string OpenWriteError::debug() const {
  return std::visit(Overloaded{
                        [](const FileAlreadyExists& e) {
                          return fmt::format("FileAlreadyExists({})", debug_quote(e.path));
                        },
                        [](const IoError& e) {
                          return fmt::format("IoError {{ io_error: {}, filepath: {} }}", e.io_error->debug(),
                                             debug_quote(e.filepath));
                        },
                    },
                    value);
}

std::string OpenDirectoryError::to_string() const {
  return std::visit(Overloaded{
                        [](const DoesNotExist& e) { return fmt::format("Directory does not exist: '{}'.", e.path); },
                        [](const NotADirectory& e) {
                          return fmt::format("Path exists but is not a directory: '{}'.", e.path);
                        },
                        [](const FailedToCreateTempDir& e) {
                          return fmt::format("Failed to create a temporary directory: '{}'.", e.io_error->to_string());
                        },
                        [](const IoError& e) {
                          return fmt::format("IoError '{}' while create directory in: '{}'.", e.io_error->debug(),
                                             debug_quote(e.directory_path));
                        },
                    },
                    value);
}

std::string OpenDirectoryError::debug() const {
  return std::visit(Overloaded{
                        [](const DoesNotExist& e) { return fmt::format("DoesNotExist({})", debug_quote(e.path)); },
                        [](const NotADirectory& e) { return fmt::format("NotADirectory({})", debug_quote(e.path)); },
                        [](const FailedToCreateTempDir& e) {
                          return fmt::format("FailedToCreateTempDir({})", e.io_error->debug());
                        },
                        [](const IoError& e) {
                          return fmt::format("IoError {{ io_error: {}, directory_path: {} }}", e.io_error->debug(),
                                             debug_quote(e.directory_path));
                        },
                    },
                    value);
}

std::string DeleteError::to_string() const {
  return std::visit(Overloaded{
                        [](const FileDoesNotExist& e) { return fmt::format("File does not exist: '{}'.", e.path); },
                        [](const IoError& e) {
                          return fmt::format("The following IO error happened while deleting file '{}': '{}'.",
                                             e.filepath, e.io_error->debug());
                        },
                    },
                    value);
}

std::string DeleteError::debug() const {
  return std::visit(Overloaded{
                        [](const FileDoesNotExist& e) { return fmt::format("FileDoesNotExist({})", debug_quote(e.path)); },
                        [](const IoError& e) {
                          return fmt::format("IoError {{ io_error: {}, filepath: {} }}", e.io_error->debug(),
                                             debug_quote(e.filepath));
                        },
                    },
                    value);
}

std::string LockError::debug() const {
  return std::visit(Overloaded{
                        [](const LockBusy&) { return std::string("LockBusy"); },
                        [](const IoError& e) { return fmt::format("IoError({})", e.io_error->debug()); },
                    },
                    value);
}

std::string_view to_string(ValueType type) {
  static constexpr std::string_view kNames[] = {"Null",   "String", "U64",  "I64",       "F64",   "DateTime",
                                                "Facet",  "Bytes",  "IpAddr", "Bool",    "PreTokStr", "Array",
                                                "Object", "JSONObject"};
  return kNames[static_cast<std::size_t>(type)];
}

std::string DeserializeError::to_string() const {
  return std::visit(
      Overloaded{
          [](const UnsupportedType& e) {
            return fmt::format("Unsupported Type: {} cannot be deserialized from the given visitor",
                               orvane::to_string(e.type));
          },
          [](const TypeMismatch& e) {
            return fmt::format("Type Mismatch: Expected {} but found {}", orvane::to_string(e.expected),
                               orvane::to_string(e.actual));
          },
          [](const CorruptedValue& e) { return fmt::format("The value could not be read: {}", e.io_error->to_string()); },
          [](const Custom& e) { return e.message; },
          [](const UnsupportedVersion& e) {
            return fmt::format("Version {}, Max version supported: {}", e.found, e.max_supported);
          },
      },
      value);
}

std::string DeserializeError::debug() const {
  return std::visit(
      Overloaded{
          [](const UnsupportedType& e) { return fmt::format("UnsupportedType({})", orvane::to_string(e.type)); },
          [](const TypeMismatch& e) {
            return fmt::format("TypeMismatch {{ expected: {}, actual: {} }}", orvane::to_string(e.expected),
                               orvane::to_string(e.actual));
          },
          [](const CorruptedValue& e) { return fmt::format("CorruptedValue({})", e.io_error->debug()); },
          [](const Custom& e) { return fmt::format("Custom({})", debug_quote(e.message)); },
          [](const UnsupportedVersion& e) { return fmt::format("UnsupportedVersion({}, {})", e.found, e.max_supported); },
      },
      value);
}

std::string_view to_string(OrvaneError::Kind kind) {
  static constexpr std::string_view kNames[] = {
      "AggregationError", "OpenDirectoryError", "OpenReadError",   "OpenWriteError",
      "IndexAlreadyExists", "LockFailure",      "IoError",         "DataCorruption",
      "Poisoned",         "FieldNotFound",      "InvalidArgument", "ErrorInThread",
      "IndexBuilderMissingArgument", "SchemaError", "SystemError", "IncompatibleIndex",
      "InternalError",    "DeserializeError"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view OrvaneError::text() const {
  if (auto* text = std::get_if<std::string>(&payload_)) return *text;
  return {};
}

std::string OrvaneError::to_string() const {
  using K = Kind;
  switch (kind_) {
    case K::AggregationError: return std::get<std::shared_ptr<const orvane::AggregationError>>(payload_)->to_string();
    case K::OpenDirectoryError:
      return fmt::format("Failed to open the directory: '{}'", std::get<orvane::OpenDirectoryError>(payload_).debug());
    case K::OpenReadError:
      return fmt::format("Failed to open file for read: '{}'", std::get<orvane::OpenReadError>(payload_).debug());
    case K::OpenWriteError:
      return fmt::format("Failed to open file for write: '{}'", std::get<orvane::OpenWriteError>(payload_).debug());
    case K::IndexAlreadyExists: return "Index already exists";
    case K::LockFailure: {
      const auto& failure = std::get<LockFailure>(payload_);
      return fmt::format("Failed to acquire Lockfile: {}. {}", failure.error.debug(), optional_debug(failure.context));
    }
    case K::IoError: return fmt::format("An IO error occurred: '{}'", std::get<SharedIoError>(payload_)->to_string());
    case K::DataCorruption:
      return fmt::format("Data corrupted: '{}'", std::get<orvane::DataCorruption>(payload_).to_string());
    case K::Poisoned: return "A thread holding the locked panicked and poisoned the lock";
    case K::FieldNotFound: return fmt::format("The field does not exist: '{}'", text());
    case K::InvalidArgument: return fmt::format("An invalid argument was passed: '{}'", text());
    case K::ErrorInThread: return fmt::format("An error occurred in a thread: '{}'", text());
    case K::IndexBuilderMissingArgument:
      return fmt::format("Missing required index builder argument when open/create index: '{}'", text());
    case K::SchemaError: return fmt::format("Schema error: '{}'", text());
    case K::SystemError: return fmt::format("System error.'{}'", text());
    case K::IncompatibleIndex: return std::get<Incompatibility>(payload_).to_string();
    case K::InternalError: return fmt::format("Internal error: '{}'", text());
    case K::DeserializeError:
      return fmt::format("Deserialize error: {}", std::get<orvane::DeserializeError>(payload_).to_string());
  }
  return {};
}

std::string OrvaneError::debug() const {
  const std::string_view name = orvane::to_string(kind_);
  const std::string inner = std::visit(
      Overloaded{
          [](const std::monostate&) { return std::string(); },
          [](const LockFailure& f) { return fmt::format("{}, {}", f.error.debug(), optional_debug(f.context)); },
          [](const SharedIoError& e) { return e->debug(); },
          [](const std::shared_ptr<const orvane::AggregationError>& e) { return e->debug(); },
          [](const std::string& text) { return debug_quote(text); },
          [](const auto& payload) { return payload.debug(); },
      },
      payload_);
  if (std::holds_alternative<std::monostate>(payload_)) return std::string(name);
  return fmt::format("{}({})", name, inner);
}

}  // namespace orvane
