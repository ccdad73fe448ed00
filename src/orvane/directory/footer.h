// The footer of component files.
//
// Every component file written through the managed directory ends with
//
//   payload | footer record (n <= 50000 bytes) | n u32 LE | magic 1337 u32 LE
//
// where the record is compact JSON:
// {"version":{"major":0,"minor":26,"patch":1,"index_format_version":7},"crc":N}
// and N is the CRC-32 (zlib's) of the payload. `FooterProxy` appends it when
// the file is terminated; `Footer::extract_footer` cuts it off again, and
// `verify_payload_crc` checks the payload against the recorded checksum.
// Readers accept index format versions 4 to 7.
//
// Thread-safety: Footer is a value; FooterProxy is thread-compatible.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/crc32.h"
#include "json/error.h"
#include "json/reader.h"
#include "orvane/common/file_slice.h"
#include "orvane/common/writer.h"
#include "orvane/error.h"
#include "orvane/version.h"

namespace orvane {

inline constexpr std::uint32_t kFooterMagicNumber = 1337;
inline constexpr std::uint32_t kFooterMaxLen = 50000;
inline constexpr std::uint32_t kIndexFormatOldestSupportedVersion = 4;
inline constexpr std::uint32_t kIndexFormatVersion = 7;

struct Footer {
  Version version;
  std::uint32_t crc = 0;

  // A footer of this engine's version.
  static Footer with_crc(std::uint32_t crc) { return {VERSION, crc}; }

  std::string to_json() const;
  // Reads one footer record (object, any member order, or [version, crc]).
  static quarn::json::Result<Footer> read(quarn::json::Reader& reader);

  // The footer of a whole component file and its payload (the file without
  // the footer). Checks, in this order: size, magic, record length, size
  // again, JSON; each failure is an I/O error with a fixed text.
  static IoResult<std::pair<Footer, FileSlice>> extract_footer(const FileSlice& file);

  // Passes for index format versions 4..7; otherwise IncompatibleIndex.
  std::expected<void, OpenReadError> is_compatible() const;

  friend bool operator==(const Footer&, const Footer&) = default;
};

// Recomputes the payload's CRC-32; a mismatch is an InvalidData I/O error
// naming both values.
IoResult<void> verify_payload_crc(const Footer& footer, const FileSlice& payload);

// Passes the payload to the wrapped writer, checksumming what it accepts,
// and writes the footer when terminated. Using a terminated proxy is a
// program fault.
class FooterProxy final : public TerminatingWrite {
 public:
  explicit FooterProxy(std::unique_ptr<TerminatingWrite> writer) : writer_(std::move(writer)), hasher_(std::in_place) {}

  IoResult<std::size_t> write(ByteView bytes) override;
  IoResult<void> flush() override;
  IoResult<void> terminate_ref() override;

 private:
  TerminatingWrite& writer();

  std::unique_ptr<TerminatingWrite> writer_;
  std::optional<quarn::base::Crc32> hasher_;
};

}  // namespace orvane
