// Object paths.
//
// A path is a sequence of segments joined by "/". It is validated once, when
// it is made, so every store can rely on it: it is not absolute, has no empty
// segment, no "." or ".." segment, no control character and is valid UTF-8.
// The empty path is the root; it names no object and serves as the prefix of
// everything in listings.
//
// Thread-safety: a Path is an immutable value.
#pragma once

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objstore/error.h"

namespace quarn::objstore {

class Path {
 public:
  // The root.
  Path() = default;

  // Validates `text` as a path; "" gives the root.
  static std::expected<Path, Error> parse(std::string_view text);

  // This path followed by the segments of `more` (itself a valid path text).
  std::expected<Path, Error> join(std::string_view more) const;

  const std::string& str() const { return text_; }
  bool is_root() const { return text_.empty(); }
  std::vector<std::string_view> segments() const;
  // The last segment; empty for the root.
  std::string_view filename() const;
  // The text after the last "." of the file name, if it has one.
  std::optional<std::string_view> extension() const;
  // True when `prefix` is this path or one of its ancestors (segment-wise:
  // "a/b" is under "a", but "ab" is not).
  bool starts_with(const Path& prefix) const;

  friend bool operator==(const Path&, const Path&) = default;
  friend std::strong_ordering operator<=>(const Path& a, const Path& b) {
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  explicit Path(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace quarn::objstore
