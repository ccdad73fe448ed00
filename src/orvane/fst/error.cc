#include "orvane/fst/error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>

#include "json/utf8.h"

namespace orvane::fst {

Error Error::version_mismatch(std::uint64_t expected, std::uint64_t got) {
  Error error(Kind::VersionMismatch);
  error.expected_ = expected;
  error.got_ = got;
  return error;
}

Error Error::bad_format() { return Error(Kind::BadFormat); }

Error Error::duplicate_key(ByteView key) {
  Error error(Kind::DuplicateKey);
  error.key_.assign(key.begin(), key.end());
  return error;
}

Error Error::key_out_of_order(ByteView previous, ByteView got) {
  Error error(Kind::KeyOutOfOrder);
  error.previous_key_.assign(previous.begin(), previous.end());
  error.key_.assign(got.begin(), got.end());
  return error;
}

Error Error::transducer_type_mismatch(std::uint64_t expected, std::uint64_t got) {
  Error error(Kind::TransducerTypeMismatch);
  error.expected_ = expected;
  error.got_ = got;
  return error;
}

Error Error::invalid_utf8(std::string message) {
  Error error(Kind::InvalidUtf8);
  error.message_ = std::move(message);
  return error;
}

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::VersionMismatch:
      return fmt::format(
          "Error opening FST: expected API version {}, got API version {}. The data is either not a\n"
          "transducer file or it was written by a different version of the transducer\n"
          "library. Change the version of the library that reads it, or rebuild the\n"
          "transducer from its keys.",
          expected_, got_);
    case Kind::BadFormat:
      return "Error opening FST: An unknown error occurred. This usually means you're trying\n"
             "to read data that isn't actually an encoded FST.";
    case Kind::DuplicateKey:
      return fmt::format("Error inserting duplicate key: {}.", format_bytes(key_));
    case Kind::KeyOutOfOrder:
      return fmt::format(
          "Error inserting out-of-order key: {}. (Previous key was {}.) Keys must be\n"
          "inserted in lexicographic order.",
          format_bytes(key_), format_bytes(previous_key_));
    case Kind::TransducerTypeMismatch:
      return fmt::format("Error opening FST: expected type {}, got type {}.", expected_, got_);
    case Kind::InvalidUtf8:
      return message_;
  }
  return {};
}

std::string format_bytes(ByteView key) {
  const std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
  if (quarn::json::first_invalid_utf8(text) == quarn::json::kAllValidUtf8) return std::string(text);
  return fmt::format("[{}]", fmt::join(key, ", "));
}

std::string to_string(const BuildError& error) {
  if (const auto* io = std::get_if<IoError>(&error)) return io->to_string();
  return std::get<Error>(error).to_string();
}

}  // namespace orvane::fst
