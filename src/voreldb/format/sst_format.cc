#include "voreldb/format/sst_format.h"

#include <fmt/format.h>

#include "base/crc32.h"
#include "base/endian.h"
#include "base/logging.h"
#include "base/program_fault.h"
#include "voreldb/filter/bloom_filter.h"
#include "voreldb/format/format_errors.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::Bytes;

namespace {

constexpr std::string_view kLogTarget = "voreldb::format::sst";

template <typename T>
void put_be(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t buf[sizeof(T)];
  quarn::base::store_be<T>(buf, value);
  out.insert(out.end(), buf, buf + sizeof(T));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(ByteView s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i - 1 < n) return false;
    for (std::size_t j = 1; j <= n; ++j) {
      if ((s[i + j] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + j] & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

// ---- SsTableFormat ----------------------------------------------------------

SsTableFormat::SsTableFormat()
    : filter_policies(default_filter_policies()), sst_codec(std::make_unique<FlatBufferSsTableInfoCodec>()) {}

SsTableFormat::SsTableFormat(const SsTableFormat& other)
    : filter_policies(other.filter_policies),
      sst_codec(other.sst_codec->clone_box()),
      block_transformer(other.block_transformer),
      min_filter_keys(other.min_filter_keys),
      block_format(other.block_format),
      block_size_(other.block_size_) {}

SsTableFormat& SsTableFormat::operator=(const SsTableFormat& other) {
  if (this != &other) *this = SsTableFormat(other);
  return *this;
}

std::expected<void, VorelDBError> SsTableFormat::set_block_size(std::size_t block_size) {
  // Larger blocks would need row offsets past 16 bits, which the block
  // builders cannot write.
  if (block_size == 0 || block_size > kMaxBlockSize) {
    return std::unexpected(VorelDBError(error_data::InvalidConfigurationFormat{make_message_error(
        "sst format", fmt::format("block size {} is out of range: it must be from 1 to {} bytes", block_size,
                                  kMaxBlockSize))}));
  }
  block_size_ = block_size;
  return {};
}

std::pair<std::uint64_t, std::uint64_t> SsTableFormat::block_range(std::size_t start, std::size_t end,
                                                                   const SsTableInfo& info,
                                                                   const SsTableIndexOwned& index) {
  const std::size_t n = index.partitions();
  const std::uint64_t end_offset = end < n ? index.block_offset(end) : info.filter_offset;
  return {index.block_offset(start), end_offset};
}

std::expected<Bytes, VorelDBError> SsTableFormat::validate_checksum(const Bytes& piece) {
  if (piece.size() < 4) return std::unexpected(format_errors::checksum_mismatch());
  const std::size_t len = piece.size() - 4;
  const std::uint32_t expected = quarn::base::load_be<std::uint32_t>(piece.data() + len);
  Bytes stored = piece.slice(0, len);
  if (quarn::base::crc32(stored.view()) != expected) return std::unexpected(format_errors::checksum_mismatch());
  return stored;
}

std::expected<Bytes, VorelDBError> SsTableFormat::unwrap_piece(const Bytes& piece) const {
  Bytes stored = QUARN_TRY(validate_checksum(piece));
  if (!block_transformer) return stored;
  auto decoded = block_transformer->decode(stored.view());
  if (!decoded) return std::unexpected(format_errors::block_transform_error());
  return std::move(*decoded);
}

std::expected<Block, VorelDBError> SsTableFormat::decode_block(const Bytes& piece) const {
  auto payload = QUARN_TRY(unwrap_piece(piece));
  return Block::decode(std::move(payload));
}

std::expected<SsTableIndexOwned, VorelDBError> SsTableFormat::decode_index(const Bytes& piece) const {
  auto payload = QUARN_TRY(unwrap_piece(piece));
  return SsTableIndexOwned::create(std::move(payload));
}

std::expected<SstStats, VorelDBError> SsTableFormat::decode_stats(const Bytes& piece) const {
  auto payload = QUARN_TRY(unwrap_piece(piece));
  return SstStats::decode(std::move(payload));
}

std::expected<NamedFilters, VorelDBError> SsTableFormat::decode_filters(const Bytes& piece,
                                                                        const SsTableInfo& info) const {
  auto payload = QUARN_TRY(unwrap_piece(piece));
  return decode_filter_payload(std::move(payload), info.filter_format);
}

std::expected<NamedFilters, VorelDBError> SsTableFormat::decode_filter_payload(const Bytes& payload,
                                                                               FilterFormat format) const {
  if (format == FilterFormat::Composite) return decode_composite_filter_block(payload);
  for (const auto& policy : filter_policies) {
    if (policy->name() == BloomFilterPolicy::kDefaultName) {
      SharedFilter filter = QUARN_TRY(policy->decode(payload.view()));
      return NamedFilters{NamedFilter{BloomFilterPolicy::kDefaultName, std::move(filter)}};
    }
  }
  return NamedFilters{};
}

std::expected<NamedFilters, VorelDBError> SsTableFormat::decode_composite_filter_block(const Bytes& payload) const {
  const auto bad = [] { return std::unexpected(format_errors::invalid_filter_block()); };
  if (payload.size() < 2) return bad();
  const std::size_t count = quarn::base::load_be<std::uint16_t>(payload.data());
  std::size_t pos = 2;
  struct Entry {
    ByteView name;
    Bytes data;
  };
  std::vector<Entry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (payload.size() - pos < 2) return bad();
    const std::size_t name_len = quarn::base::load_be<std::uint16_t>(payload.data() + pos);
    pos += 2;
    if (payload.size() - pos < name_len) return bad();
    const ByteView name(payload.data() + pos, name_len);
    if (!is_valid_utf8(name)) return bad();
    pos += name_len;
    if (payload.size() - pos < 8) return bad();
    const std::uint64_t data_len = quarn::base::load_be<std::uint64_t>(payload.data() + pos);
    pos += 8;
    if (payload.size() - pos < data_len) return bad();
    entries.push_back({name, payload.slice(pos, static_cast<std::size_t>(data_len))});
    pos += static_cast<std::size_t>(data_len);
  }
  NamedFilters filters;
  for (const Entry& entry : entries) {
    const std::string_view name = quarn::base::as_string_view(entry.name);
    const FilterPolicy* policy = nullptr;
    for (const auto& p : filter_policies) {
      if (p->name() == name) {
        policy = p.get();
        break;
      }
    }
    if (!policy) {
      quarn::base::logger(kLogTarget).warn("unknown filter policy '{}' in SST, skipping", name);
      continue;
    }
    SharedFilter filter = QUARN_TRY(policy->decode(entry.data.view()));
    filters.push_back(NamedFilter{policy->name(), std::move(filter)});
  }
  return filters;
}

std::expected<SsTableFormat::TrailerInfo, VorelDBError> SsTableFormat::read_length_and_metadata_offset_and_version(
    const ReadOnlyBlob& blob) {
  const std::uint64_t n = QUARN_TRY(blob.len());
  if (n <= kSstTrailerLen) return std::unexpected(format_errors::empty_sstable());
  const Bytes trailer = QUARN_TRY(blob.read_range(n - kSstTrailerLen, n));
  // A short read can only come from a damaged object or store.
  if (trailer.size() != kSstTrailerLen) return std::unexpected(format_errors::empty_sstable());
  const std::uint64_t info_offset = quarn::base::load_be<std::uint64_t>(trailer.data());
  const std::uint16_t version = quarn::base::load_be<std::uint16_t>(trailer.data() + 8);
  if (version != kSstFormatVersion1 && version != kSstFormatVersion2) {
    return std::unexpected(format_errors::invalid_sst_version(version));
  }
  return TrailerInfo{n, info_offset, version};
}

std::expected<std::pair<SsTableInfo, std::uint16_t>, VorelDBError> SsTableFormat::read_info_and_version(
    const ReadOnlyBlob& blob) const {
  const TrailerInfo trailer = QUARN_TRY(read_length_and_metadata_offset_and_version(blob));
  // An info offset past the trailer points at no info at all.
  if (trailer.info_offset > trailer.object_len - kSstTrailerLen) {
    return std::unexpected(format_errors::empty_block_meta());
  }
  const Bytes info_bytes = QUARN_TRY(blob.read_range(trailer.info_offset, trailer.object_len - kSstTrailerLen));
  SsTableInfo info = QUARN_TRY(decode_sst_info(info_bytes.view(), *sst_codec));
  // Every piece lies before the info section. A piece said to lie past it
  // would be read past the end of the object, which the object store answers
  // with a failure that the retrying layer repeats until shutdown.
  const auto within = [&](std::uint64_t offset, std::uint64_t len) {
    return offset <= trailer.info_offset && len <= trailer.info_offset - offset;
  };
  if (!within(info.index_offset, info.index_len) || !within(info.filter_offset, info.filter_len) ||
      (info.stats_len != 0 && !within(info.stats_offset, info.stats_len))) {
    return std::unexpected(format_errors::empty_block_meta());
  }
  return std::pair{std::move(info), trailer.version};
}

std::expected<std::deque<Block>, VorelDBError> SsTableFormat::read_blocks(const SsTableInfo& info,
                                                                          const SsTableIndexOwned& index,
                                                                          std::size_t start, std::size_t end,
                                                                          const ReadOnlyBlob& blob) const {
  quarn::base::check_invariant(start <= end, "assertion failed: blocks.start <= blocks.end");
  quarn::base::check_invariant(end <= index.partitions(), "assertion failed: blocks.end <= index.block_meta().len()");
  std::deque<Block> blocks;
  if (start == end) return blocks;
  const auto [range_start, range_end] = block_range(start, end, info, index);
  // Offsets come from stored bytes: an index whose offsets go backwards, or
  // past the data blocks, describes no readable range.
  if (range_end < range_start) return std::unexpected(format_errors::corrupt_block("block range ends before it starts"));
  if (range_end > info.filter_offset) {
    return std::unexpected(format_errors::corrupt_block("block range runs past the data blocks"));
  }
  const Bytes bytes = QUARN_TRY(blob.read_range(range_start, range_end));
  for (std::size_t i = start; i < end; ++i) {
    const std::uint64_t begin = index.block_offset(i) - range_start;
    const std::uint64_t stop = (i + 1 < end) ? index.block_offset(i + 1) - range_start : bytes.size();
    if (index.block_offset(i) < range_start || begin > stop || stop > bytes.size()) {
      return std::unexpected(format_errors::corrupt_block("block offsets outside the range read"));
    }
    auto block = QUARN_TRY(
        decode_block(bytes.slice(static_cast<std::size_t>(begin), static_cast<std::size_t>(stop - begin))));
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// ---- Pieces -----------------------------------------------------------------

std::expected<std::size_t, VorelDBError> compress_and_transform(std::vector<std::uint8_t>& out, ByteView payload,
                                                                const BlockTransformer* transformer) {
  Bytes transformed;
  ByteView stored = payload;
  if (transformer) {
    auto encoded = transformer->encode(payload);
    if (!encoded) return std::unexpected(format_errors::block_transform_error());
    transformed = std::move(*encoded);
    stored = transformed.view();
  }
  out.insert(out.end(), stored.begin(), stored.end());
  put_be<std::uint32_t>(out, quarn::base::crc32(stored));
  return stored.size() + 4;
}

Bytes EncodedSsTable::remaining_as_bytes() const {
  std::size_t total = footer.size();
  for (const auto& block : unconsumed_blocks) total += block.encoded_bytes.size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (const auto& block : unconsumed_blocks) out.insert(out.end(), block.encoded_bytes.begin(), block.encoded_bytes.end());
  out.insert(out.end(), footer.begin(), footer.end());
  return Bytes(std::move(out));
}

// ---- Footer -----------------------------------------------------------------

EncodedSsTableFooterBuilder::EncodedSsTableFooterBuilder(
    std::uint64_t data_len, std::optional<Bytes> first_entry, std::optional<Bytes> last_entry,
    const SsTableInfoCodec& codec, flatbuffers::FlatBufferBuilder& index_builder,
    std::vector<flatbuffers::Offset<fbs::BlockMeta>> block_metas, std::uint16_t format_version, SstType sst_type)
    : data_len_(data_len),
      first_entry_(std::move(first_entry)),
      last_entry_(std::move(last_entry)),
      codec_(codec),
      index_builder_(index_builder),
      block_metas_(std::move(block_metas)),
      format_version_(format_version),
      sst_type_(sst_type),
      filters_(std::make_shared<const NamedFilters>()) {}

std::expected<EncodedSsTableFooterBuilder::Footer, VorelDBError> EncodedSsTableFooterBuilder::build() && {
  std::vector<std::uint8_t> footer;
  const BlockTransformer* transformer = transformer_.get();

  SsTableInfo info;
  info.first_entry = first_entry_;
  info.last_entry = last_entry_;
  info.sst_type = sst_type_;
  info.filter_format = FilterFormat::Composite;

  // Filter section.
  info.filter_offset = data_len_;
  if (!filters_->empty()) {
    quarn::base::check_invariant(filters_->size() <= 0xFFFF, "too many filters");
    std::vector<std::uint8_t> block;
    put_be<std::uint16_t>(block, static_cast<std::uint16_t>(filters_->size()));
    for (const NamedFilter& f : *filters_) {
      quarn::base::check_invariant(f.name.size() <= 0xFFFF, "filter policy name too long");
      put_be<std::uint16_t>(block, static_cast<std::uint16_t>(f.name.size()));
      block.insert(block.end(), f.name.begin(), f.name.end());
      std::vector<std::uint8_t> encoded;
      f.filter->encode(encoded);
      put_be<std::uint64_t>(block, encoded.size());
      block.insert(block.end(), encoded.begin(), encoded.end());
    }
    info.filter_len = QUARN_TRY(compress_and_transform(footer, block, transformer));
  }

  // Index section.
  auto metas = index_builder_.CreateVector(block_metas_);
  fbs::SsTableIndexBuilder root(index_builder_);
  root.add_block_meta(metas);
  index_builder_.Finish(root.Finish());
  const Bytes index_bytes =
      Bytes::copy_from(ByteView(index_builder_.GetBufferPointer(), index_builder_.GetSize()));
  SsTableIndexOwned index = QUARN_TRY(SsTableIndexOwned::create(index_bytes));
  info.index_offset = data_len_ + footer.size();
  info.index_len = QUARN_TRY(compress_and_transform(footer, index_bytes.view(), transformer));

  // Statistics section.
  if (stats_) {
    info.stats_offset = data_len_ + footer.size();
    const Bytes encoded = stats_->encode();
    info.stats_len = QUARN_TRY(compress_and_transform(footer, encoded.view(), transformer));
  }

  // Info and trailer.
  const std::uint64_t info_offset = data_len_ + footer.size();
  encode_sst_info(info, footer, codec_);
  put_be<std::uint64_t>(footer, info_offset);
  put_be<std::uint16_t>(footer, format_version_);

  return Footer{std::move(info), std::make_shared<const SsTableIndexOwned>(std::move(index)), filters_,
                std::move(stats_), Bytes(std::move(footer))};
}

}  // namespace voreldb
