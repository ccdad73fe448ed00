#include "orvane/directory/composite_file.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/endian.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/common/binary.h"

namespace orvane {

CompositeWrite::CompositeWrite(WritePtr writer)
    : writer_(std::make_unique<BufferedWriter>(std::move(writer))) {}

CountingWriter& CompositeWrite::begin_file(Field field, std::size_t index) {
  const FileAddr addr{field, index};
  if (std::ranges::any_of(offsets_, [&](const auto& entry) { return entry.first == addr; })) {
    quarn::base::program_fault(
        fmt::format("assertion failed: sub-file field {} index {} was already started", field.field_id(), index));
  }
  offsets_.emplace_back(addr, writer_.written_bytes());
  return writer_;
}

IoResult<void> CompositeWrite::close() && {
  VecWriter directory;
  QUARN_TRY(serialize(VInt{offsets_.size()}, directory));
  std::uint64_t previous = 0;
  for (const auto& [addr, offset] : offsets_) {
    QUARN_TRY(serialize(VInt{offset - previous}, directory));
    QUARN_TRY(serialize(addr.field.field_id(), directory));
    QUARN_TRY(serialize(VInt{addr.index}, directory));
    previous = offset;
  }
  QUARN_TRY(serialize(static_cast<std::uint32_t>(directory.bytes().size()), directory));
  QUARN_TRY(writer_.write_all(directory.bytes()));
  return writer_.terminate_ref();
}

IoResult<CompositeFile> CompositeFile::open(const FileSlice& file) {
  const std::size_t len = file.num_bytes();
  if (len < 4) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  const OwnedBytes footer = QUARN_TRY(file.read_bytes_slice({len - 4, len}));
  const auto directory_len = quarn::base::load_le<std::uint32_t>(footer.data());
  if (directory_len > len - 4) {
    return invalid_data(fmt::format("Corrupted composite file: a directory of {} bytes does not fit the {} bytes before it",
                                    directory_len, len - 4));
  }
  const std::size_t start = len - 4 - directory_len;
  const OwnedBytes directory = QUARN_TRY(file.read_bytes_slice({start, start + directory_len}));
  ByteReader reader(directory.as_slice());
  const VInt count = QUARN_TRY(deserialize<VInt>(reader));
  std::vector<std::pair<std::uint64_t, FileAddr>> entries;
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count.value, reader.remaining())));
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < count.value; ++i) {
    const VInt delta = QUARN_TRY(deserialize<VInt>(reader));
    const std::uint32_t field = QUARN_TRY(deserialize<std::uint32_t>(reader));
    const VInt index = QUARN_TRY(deserialize<VInt>(reader));
    if (delta.value > start - offset) {
      return invalid_data(fmt::format(
          "Corrupted composite file: sub-file {} starts past the directory at offset {}", i, start));
    }
    offset += delta.value;
    entries.emplace_back(offset, FileAddr{Field::from_field_id(field), static_cast<std::size_t>(index.value)});
  }
  std::map<FileAddr, ByteRange> offsets;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t end = i + 1 < entries.size() ? entries[i + 1].first : start;
    offsets.insert_or_assign(entries[i].second, ByteRange{static_cast<std::size_t>(entries[i].first), end});
  }
  return CompositeFile(file.slice_to(start), std::move(offsets));
}

std::optional<FileSlice> CompositeFile::open_read_with_idx(Field field, std::size_t index) const {
  auto it = offsets_.find(FileAddr{field, index});
  if (it == offsets_.end()) return std::nullopt;
  return data_.slice(it->second);
}

std::vector<FileAddr> CompositeFile::addrs() const {
  std::vector<FileAddr> out;
  for (const auto& [addr, range] : offsets_) out.push_back(addr);
  return out;
}

}  // namespace orvane
