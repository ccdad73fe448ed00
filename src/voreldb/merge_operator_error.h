// The error a merge operator returns.
#pragma once

#include <string>
#include <utility>

#include "voreldb/debug_format.h"
#include "voreldb/error_source.h"

namespace voreldb {

class MergeOperatorError final : public ErrorSource {
 public:
  enum class Kind : std::uint8_t { Callback, EmptyBatch };

  static MergeOperatorError callback(std::string message) {
    return MergeOperatorError(Kind::Callback, std::move(message));
  }
  static MergeOperatorError empty_batch() { return MergeOperatorError(Kind::EmptyBatch, {}); }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  std::string to_string() const override {
    return kind_ == Kind::Callback ? message_
                                   : "merge_batch called with empty operands and no existing value";
  }
  std::string debug_string() const override {
    return kind_ == Kind::Callback ? "Callback { message: " + debug_form::quoted(message_) + " }"
                                   : "EmptyBatch";
  }

  friend bool operator==(const MergeOperatorError& a, const MergeOperatorError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  MergeOperatorError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace voreldb
