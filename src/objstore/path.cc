#include "objstore/path.h"

#include <cstdint>
#include <optional>

namespace quarn::objstore {
namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is invalid
// (bad lead byte, truncated, overlong, surrogate or above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t lead = byte(i);
  std::size_t length;
  std::uint32_t code;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::optional<std::string> check_path_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '/') return "path must not be absolute";
  std::size_t segment_start = 0;
  for (std::size_t i = 0; i <= text.size();) {
    if (i == text.size() || text[i] == '/') {
      std::string_view segment = text.substr(segment_start, i - segment_start);
      if (segment.empty()) return "path has an empty segment";
      if (segment == "." || segment == "..") return "path has a \"" + std::string(segment) + "\" segment";
      segment_start = i + 1;
      ++i;
      continue;
    }
    auto c = static_cast<std::uint8_t>(text[i]);
    if (c < 0x20 || c == 0x7F) return "path has a control character";
    std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return "path is not valid UTF-8";
    i += length;
  }
  return std::nullopt;
}

// Printable form of an invalid path for messages: control bytes and bytes
// of invalid UTF-8 become \xNN.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::expected<Path, Error> Path::parse(std::string_view text) {
  if (auto problem = check_path_text(text)) return std::unexpected(Error::invalid_path(printable(text), *problem));
  return Path(std::string(text));
}

std::expected<Path, Error> Path::join(std::string_view more) const {
  if (is_root()) return parse(more);
  if (more.empty()) return *this;
  std::string text = text_;
  text += '/';
  text += more;
  return parse(text);
}

std::vector<std::string_view> Path::segments() const {
  std::vector<std::string_view> out;
  std::string_view rest = text_;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::string_view Path::filename() const {
  std::size_t slash = text_.rfind('/');
  return slash == std::string::npos ? std::string_view(text_) : std::string_view(text_).substr(slash + 1);
}

std::optional<std::string_view> Path::extension() const {
  std::string_view name = filename();
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

bool Path::starts_with(const Path& prefix) const {
  if (prefix.is_root()) return true;
  if (!std::string_view(text_).starts_with(prefix.text_)) return false;
  return text_.size() == prefix.text_.size() || text_[prefix.text_.size()] == '/';
}

}  // namespace quarn::objstore
