#include "orvane/store/footer.h"

#include <array>

#include <fmt/format.h>

#include "base/try.h"

namespace orvane {

IoResult<void> BinarySerializable<DocStoreFooter>::serialize(const DocStoreFooter& footer, Write& writer) {
  QUARN_TRY(orvane::serialize(footer.doc_store_version, writer));
  QUARN_TRY(orvane::serialize(footer.offset, writer));
  QUARN_TRY(orvane::serialize(compressor_id(footer.decompressor), writer));
  const std::array<std::uint8_t, 15> reserved{};
  return writer.write_all(ByteView(reserved.data(), reserved.size()));
}

IoResult<DocStoreFooter> BinarySerializable<DocStoreFooter>::deserialize(ByteReader& reader) {
  DocStoreFooter footer;
  footer.doc_store_version = QUARN_TRY(orvane::deserialize<std::uint32_t>(reader));
  if (footer.doc_store_version != 1 && footer.doc_store_version != 2) {
    return invalid_data(fmt::format("Invalid doc store version {}", footer.doc_store_version));
  }
  footer.offset = QUARN_TRY(orvane::deserialize<std::uint64_t>(reader));
  const std::uint8_t id = QUARN_TRY(orvane::deserialize<std::uint8_t>(reader));
  footer.decompressor = QUARN_TRY(decompressor_from_id(id));
  if (!reader.read_bytes(15)) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  return footer;
}

IoResult<std::pair<DocStoreFooter, FileSlice>> DocStoreFooter::extract_footer(const FileSlice& file) {
  if (file.num_bytes() < kSizeInBytes) {
    return unexpected_eof(fmt::format(
        "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len={}).", file.num_bytes()));
  }
  auto [body, footer_slice] = file.split_from_end(kSizeInBytes);
  const OwnedBytes footer_bytes = QUARN_TRY(footer_slice.read_bytes());
  ByteReader reader(footer_bytes.as_slice());
  DocStoreFooter footer = QUARN_TRY(orvane::deserialize<DocStoreFooter>(reader));
  return std::pair{footer, std::move(body)};
}

}  // namespace orvane
