#include "orvane/sstable/dictionary.h"

#include <fmt/format.h>

#include "base/endian.h"
#include "orvane/sstable/writer.h"

namespace orvane::sstable {

IoResult<std::shared_ptr<const OpenedTable>> open_table(const FileSlice& slice) {
  const std::uint64_t total_len = slice.num_bytes();
  if (total_len < kSSTableFooterLen) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  const auto [body, footer_slice] = slice.split_from_end(kSSTableFooterLen);
  const OwnedBytes footer = QUARN_TRY(footer_slice.read_bytes());
  const auto index_offset = quarn::base::load_le<std::uint64_t>(footer.data());
  const auto num_terms = quarn::base::load_le<std::uint64_t>(footer.data() + 8);
  const auto version = quarn::base::load_le<std::uint32_t>(footer.data() + 16);
  if (version != 2 && version != 3) {
    return std::unexpected(
        IoError(IoErrorKind::Other, fmt::format("Unsupported sstable version, expected one of [2, 3], found {}", version)));
  }
  // An offset past the footer would slice outside the table.
  if (index_offset > body.num_bytes()) return sstable_corruption();
  const auto [data, index_slice] = body.split(static_cast<std::size_t>(index_offset));
  OwnedBytes index_bytes = QUARN_TRY(index_slice.read_bytes());
  if (version == 2) {
    auto v2 = SSTableIndexV2::load(std::move(index_bytes));
    if (!v2) return sstable_corruption();
    return std::make_shared<const OpenedTable>(OpenedTable{SSTableIndex(std::move(*v2)), data, total_len, num_terms});
  }
  if (index_bytes.len() < 8) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  const auto fst_len = quarn::base::load_le<std::uint64_t>(index_bytes.data() + index_bytes.len() - 8);
  if (fst_len == 0) {
    return std::make_shared<const OpenedTable>(OpenedTable{SSTableIndex(SingleBlock::over(index_offset)), data, total_len, num_terms});
  }
  auto v3 = SSTableIndexV3::load(index_bytes.slice({0, index_bytes.len() - 8}), fst_len);
  if (!v3) return sstable_corruption();
  return std::make_shared<const OpenedTable>(OpenedTable{SSTableIndex(std::move(*v3)), data, total_len, num_terms});
}

IoResult<OwnedBytes> read_block_bytes(const FileSlice& data, ByteRange range) {
  if (range.start > range.end || range.end > data.num_bytes()) return sstable_corruption();
  return data.read_bytes_slice(range);
}

IoResult<FileSlice> file_slice_for_range(const OpenedTable& table, const KeyRange& range,
                                         std::optional<std::uint64_t> limit) {
  const std::vector<std::uint8_t>* lower = bound_key(range.lower_bound);
  const std::vector<std::uint8_t>* upper = bound_key(range.upper_bound);
  std::optional<std::uint64_t> first;
  if (lower != nullptr) {
    first = QUARN_TRY(table.index.locate_with_key(*lower));
    if (!first) return FileSlice::empty();
  }
  std::optional<std::uint64_t> last;
  if (upper != nullptr) last = QUARN_TRY(table.index.locate_with_key(*upper));
  std::uint64_t start = 0;
  if (first) {
    const auto block = QUARN_TRY(table.index.get_block(*first));
    if (!block) return FileSlice::empty();
    start = block->byte_range.start;
  }
  if (limit) {
    const std::uint64_t next = first ? *first + 1 : 0;
    const auto block = QUARN_TRY(table.index.get_block(next));
    if (block) {
      const std::uint64_t ordinal = block->first_ordinal + std::min(*limit, ~std::uint64_t{0} - block->first_ordinal);
      const std::uint64_t by_limit = QUARN_TRY(table.index.locate_with_ord(ordinal));
      last = last ? std::min(*last, by_limit) : by_limit;
    }
  }
  std::uint64_t end = table.data.num_bytes();
  if (last) {
    const auto block = QUARN_TRY(table.index.get_block(*last));
    if (block) end = block->byte_range.end;
  }
  if (start > end || end > table.data.num_bytes()) return sstable_corruption();
  return table.data.slice({start, end});
}

KeyRange prefix_key_range(ByteView prefix) {
  KeyRange range;
  range.lower_bound = Included<std::vector<std::uint8_t>>{{prefix.begin(), prefix.end()}};
  std::vector<std::uint8_t> successor(prefix.begin(), prefix.end());
  while (!successor.empty() && successor.back() == 0xFF) successor.pop_back();
  if (!successor.empty()) {
    ++successor.back();
    range.upper_bound = Excluded<std::vector<std::uint8_t>>{std::move(successor)};
  }
  return range;
}

}  // namespace orvane::sstable
