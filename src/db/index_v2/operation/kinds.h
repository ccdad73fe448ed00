// The kind and family of an index operation, and IndexCursor, the bounded
// key at which an operation's scan resumes or which names an artifact.
//
// Thread-safety: plain values.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "db/index_v2/operation/error.h"

namespace quarn::db::index_v2::operation {

// The numbers are the stored bytes.
enum class IndexOperationKind : std::uint8_t { Build = 1, Drop = 2 };
enum class IndexOperationFamily : std::uint8_t { Secondary = 1, Vector = 2, Text = 3 };

std::string_view debug_name(IndexOperationKind kind);      // "Build", "Drop"
std::string_view debug_name(IndexOperationFamily family);  // "Secondary", "Vector", "Text"

class IndexCursor {
 public:
  static constexpr std::size_t kMaxBytes = 1024 * 1024;

  // The cursor, or OversizedCursor above kMaxBytes; a refused key is not
  // copied. The empty cursor is allowed.
  static std::expected<IndexCursor, IndexOperationModelError> try_new(base::ByteView bytes);

  base::ByteView bytes() const { return bytes_; }

  friend bool operator==(const IndexCursor&, const IndexCursor&) = default;
  // Byte by byte; a proper prefix sorts first.
  friend std::strong_ordering operator<=>(const IndexCursor& a, const IndexCursor& b) {
    return base::compare_bytes(a.bytes_, b.bytes_);
  }

 private:
  explicit IndexCursor(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::vector<std::uint8_t> bytes_;
};

}  // namespace quarn::db::index_v2::operation
