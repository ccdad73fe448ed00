#include "db/encoding/v1/property/archive_format.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>

#include "db/encoding/v1/byte_io.h"
#include "db/encoding/v1/utf8.h"

namespace quarn::db::encoding::v1::archive {

void Writer::pad(std::size_t align) {
  const std::size_t rem = buf_.size() % align;
  if (rem != 0) buf_.resize(buf_.size() + (align - rem), 0);
}

std::size_t Writer::append(base::ByteView bytes) {
  const std::size_t start = buf_.size();
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return start;
}

std::size_t Writer::reserve(std::size_t n) {
  const std::size_t start = buf_.size();
  buf_.resize(start + n, 0);
  return start;
}

std::optional<std::size_t> Writer::write_text(std::string_view text) {
  if (text.size() <= 8) return std::nullopt;
  if (text.size() > kMaxTextLength) overflowed_ = true;
  return append(base::as_bytes(text));
}

void Writer::put_string_form(std::size_t form, std::string_view text,
                             std::optional<std::size_t> text_pos) {
  std::uint8_t* p = at(form);
  if (!text_pos) {
    std::memset(p, 0xFF, 8);
    std::memcpy(p, text.data(), text.size());
    return;
  }
  const std::size_t len = text.size();
  const auto word = static_cast<std::uint32_t>(0x80 | (len & 0x3F) | ((len >> 6) << 8));
  store_le(p, word);
  // The pointer of a string form counts from the form's first byte.
  const auto rel = static_cast<std::int64_t>(*text_pos) - static_cast<std::int64_t>(form);
  if (rel < std::numeric_limits<std::int32_t>::min()) overflowed_ = true;
  store_le(p + 4, static_cast<std::uint32_t>(static_cast<std::int32_t>(rel)));
}

void Writer::put_pointer(std::size_t field, std::size_t target) {
  const auto rel = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(field);
  if (rel < std::numeric_limits<std::int32_t>::min() || rel > std::numeric_limits<std::int32_t>::max()) {
    overflowed_ = true;
  }
  store_le(at(field), static_cast<std::uint32_t>(static_cast<std::int32_t>(rel)));
}

Reader::Reader(base::ByteView bytes)
    : storage_((bytes.size() + 7) / 8), size_(bytes.size()), range_{0, bytes.size()} {
  if (!bytes.empty()) std::memcpy(storage_.data(), bytes.data(), bytes.size());
}

bool Reader::fits(std::size_t pos, std::size_t length) const {
  return pos >= range_.start && pos <= range_.end && length <= range_.end - pos;
}

std::expected<Reader::Range, std::string> Reader::enter(std::size_t pos, std::size_t length,
                                                        std::size_t align) {
  if (pos % align != 0) return std::unexpected(fmt::format("misaligned block at {}", pos));
  if (!fits(pos, length)) {
    return std::unexpected(fmt::format("block of {} bytes at {} is out of bounds", length, pos));
  }
  const Range saved{pos + length, range_.end};
  range_.end = pos;
  return saved;
}

std::expected<std::size_t, std::string> Reader::target(std::size_t field) const {
  const auto rel = static_cast<std::int32_t>(load_le<std::uint32_t>(at(field)));
  const std::int64_t t = static_cast<std::int64_t>(field) + rel;
  if (t < 0 || t > static_cast<std::int64_t>(size_)) {
    return std::unexpected(fmt::format("pointer at {} leaves the value", field));
  }
  return static_cast<std::size_t>(t);
}

std::expected<std::string, std::string> Reader::read_string_form(std::size_t form) {
  const std::uint8_t* p = at(form);
  if ((p[0] & 0xC0) == 0x80) {
    const std::uint32_t word = load_le<std::uint32_t>(p);
    const std::size_t len = (word & 0x3F) | (static_cast<std::size_t>(word >> 8) << 6);
    if (len <= 8) return std::unexpected(fmt::format("out-of-line string of length {} at {}", len, form));
    const auto rel = static_cast<std::int32_t>(load_le<std::uint32_t>(p + 4));
    const std::int64_t t = static_cast<std::int64_t>(form) + rel;
    if (t < 0 || t > static_cast<std::int64_t>(size_)) {
      return std::unexpected(fmt::format("string pointer at {} leaves the value", form));
    }
    auto saved = enter(static_cast<std::size_t>(t), len, 1);
    if (!saved) return std::unexpected(std::move(saved).error());
    const base::ByteView text(at(static_cast<std::size_t>(t)), len);
    if (!is_valid_utf8(text)) return std::unexpected(fmt::format("string at {} is not UTF-8", form));
    leave(*saved);
    return std::string(base::as_string_view(text));
  }
  std::size_t len = 0;
  while (len < 8 && p[len] != 0xFF) ++len;
  const base::ByteView text(p, len);
  if (!is_valid_utf8(text)) return std::unexpected(fmt::format("string at {} is not UTF-8", form));
  return std::string(base::as_string_view(text));
}

}  // namespace quarn::db::encoding::v1::archive
