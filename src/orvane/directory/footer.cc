#include "orvane/directory/footer.h"

#include <fmt/format.h>

#include <limits>

#include "base/endian.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "json/read.h"
#include "orvane/common/json_helpers.h"

namespace orvane {

namespace json = quarn::json;

std::string Footer::to_json() const {
  return fmt::format(R"({{"version":{},"crc":{}}})", version.to_json(), crc);
}

namespace {
constexpr json::Member kFooterMembers[] = {{"version"}, {"crc"}};
constexpr json::RecordShape kFooterShape{"struct Footer", kFooterMembers};
}  // namespace

json::Result<Footer> Footer::read(json::Reader& reader) {
  Footer footer;
  auto read = json::read_record(reader, kFooterShape, [&](std::size_t index, json::Reader& r) -> json::Result<void> {
    if (index == 0) {
      auto version = read_version(r);
      if (!version) return std::unexpected(std::move(version).error());
      footer.version = *version;
      return {};
    }
    auto crc = read_u32(r);
    if (!crc) return std::unexpected(std::move(crc).error());
    footer.crc = *crc;
    return {};
  });
  if (!read) return std::unexpected(std::move(read).error());
  return footer;
}

IoResult<std::pair<Footer, FileSlice>> Footer::extract_footer(const FileSlice& file) {
  const std::size_t len = file.num_bytes();
  if (len < 4) {
    return unexpected_eof(fmt::format("File corrupted. The file is smaller than 4 bytes (len={}).", len));
  }
  if (len < 8) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  const OwnedBytes tail = QUARN_TRY(file.read_bytes_slice({len - 8, len}));
  const auto footer_len = quarn::base::load_le<std::uint32_t>(tail.data());
  const auto magic = quarn::base::load_le<std::uint32_t>(tail.data() + 4);
  if (magic != kFooterMagicNumber) {
    return invalid_data(
        "Footer magic byte mismatch. File corrupted or index was created using old an orvane version which is not "
        "supported anymore. Please use orvane 0.15 or above to recreate the index.");
  }
  if (footer_len > kFooterMaxLen) {
    return invalid_data(fmt::format(
        "Footer seems invalid as it suggests a footer len of {}. File is corrupted, or the index was created with a "
        "different & old version of orvane.",
        footer_len));
  }
  const std::uint64_t total = std::uint64_t{footer_len} + 8;
  if (len < total) {
    return unexpected_eof(
        fmt::format("File corrupted. The file is smaller than it's footer bytes (len={}).", total));
  }
  const std::size_t payload_len = len - static_cast<std::size_t>(total);
  const OwnedBytes record = QUARN_TRY(file.read_bytes_slice({payload_len, len - 8}));
  auto footer = json::read_document(quarn::base::as_string_view(record.as_slice()),
                                    [](json::Reader& reader) { return Footer::read(reader); });
  if (!footer) {
    const json::Error& error = footer.error();
    const bool cut_short = error.message() == json::msg::kEof;
    return std::unexpected(
        IoError(cut_short ? IoErrorKind::UnexpectedEof : IoErrorKind::InvalidData, json_error_text(error)));
  }
  return std::pair{*footer, file.slice_to(payload_len)};
}

std::expected<void, OpenReadError> Footer::is_compatible() const {
  const std::uint32_t format = version.index_format_version;
  if (format < kIndexFormatOldestSupportedVersion || format > kIndexFormatVersion) {
    return std::unexpected(OpenReadError::incompatible_index(Incompatibility{IndexFormatMismatch{VERSION, version}}));
  }
  return {};
}

IoResult<void> verify_payload_crc(const Footer& footer, const FileSlice& payload) {
  const OwnedBytes bytes = QUARN_TRY(payload.read_bytes());
  const std::uint32_t computed = quarn::base::crc32(bytes.as_slice());
  if (computed != footer.crc) {
    return invalid_data(fmt::format("Footer checksum mismatch: the payload's CRC-32 is {} but the footer records {}",
                                    computed, footer.crc));
  }
  return {};
}

TerminatingWrite& FooterProxy::writer() {
  if (!writer_ || !hasher_) quarn::base::program_fault("FooterProxy used after it was terminated");
  return *writer_;
}

IoResult<std::size_t> FooterProxy::write(ByteView bytes) {
  const std::size_t accepted = QUARN_TRY(writer().write(bytes));
  if (accepted > bytes.size()) quarn::base::program_fault("a writer accepted more bytes than it was given");
  hasher_->update(bytes.first(accepted));
  return accepted;
}

IoResult<void> FooterProxy::flush() { return writer().flush(); }

IoResult<void> FooterProxy::terminate_ref() {
  writer();  // checks the proxy is still open
  const std::uint32_t crc = hasher_->value();
  hasher_.reset();
  std::unique_ptr<TerminatingWrite> inner = std::move(writer_);
  std::string record;
  record.reserve(128);
  record = Footer::with_crc(crc).to_json();
  QUARN_TRY(inner->write_all(quarn::base::as_bytes(record)));
  std::uint8_t trailer[8];
  quarn::base::store_le<std::uint32_t>(trailer, static_cast<std::uint32_t>(record.size()));
  quarn::base::store_le<std::uint32_t>(trailer + 4, kFooterMagicNumber);
  QUARN_TRY(inner->write_all(ByteView(trailer, 8)));
  return terminate(std::move(inner));
}

}  // namespace orvane
