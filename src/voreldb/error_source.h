// Underlying causes carried by the engine's errors.
//
// An error of another component (the operating system, the object store, a
// verifier, a cache) travels inside a `VorelDBError` or a public `Error` as a
// shared, immutable `ErrorSource`. Sources form a chain through `source()`.
//
// Thread-safety: sources are immutable; shared handles may be copied and
// dropped on any thread.
#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace voreldb {

class ErrorSource {
 public:
  virtual ~ErrorSource() = default;

  // Display text.
  virtual std::string to_string() const = 0;
  // Structural text for logs.
  virtual std::string debug_string() const = 0;
  // The next cause in the chain, if any.
  virtual std::shared_ptr<const ErrorSource> source() const { return nullptr; }
  // True for an object-store error of the not-found kind.
  virtual bool is_object_store_not_found() const { return false; }
};

using SharedErrorSource = std::shared_ptr<const ErrorSource>;

// An operating-system I/O error, with the operation that failed.
class IoErrorSource final : public ErrorSource {
 public:
  IoErrorSource(std::error_code code, std::string context)
      : code_(code), context_(std::move(context)) {}

  std::error_code code() const { return code_; }
  const std::string& context() const { return context_; }

  std::string to_string() const override;
  std::string debug_string() const override;

 private:
  std::error_code code_;
  std::string context_;
};

// A cause that is only a message, named after the component that raised it
// (a verifier, a configuration loader, a URL parser, a closed channel, ...).
class MessageErrorSource final : public ErrorSource {
 public:
  MessageErrorSource(std::string component, std::string message)
      : component_(std::move(component)), message_(std::move(message)) {}

  const std::string& component() const { return component_; }
  const std::string& message() const { return message_; }

  std::string to_string() const override { return message_; }
  std::string debug_string() const override;

 private:
  std::string component_;
  std::string message_;
};

inline SharedErrorSource make_io_error(std::error_code code, std::string context) {
  return std::make_shared<IoErrorSource>(code, std::move(context));
}
inline SharedErrorSource make_message_error(std::string component, std::string message) {
  return std::make_shared<MessageErrorSource>(std::move(component), std::move(message));
}

}  // namespace voreldb
