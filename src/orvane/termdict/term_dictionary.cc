#include "orvane/termdict/term_dictionary.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/endian.h"
#include "base/program_fault.h"
#include "base/try.h"

namespace orvane::termdict {

std::string_view debug_name(DictionaryType type) { return type == DictionaryType::Fst ? "Fst" : "SSTable"; }

IoResult<TermDictionary> TermDictionary::open(const FileSlice& file) {
  if (file.num_bytes() < 4) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  const auto [body, tag_slice] = file.split_from_end(4);
  const OwnedBytes tag = QUARN_TRY(tag_slice.read_bytes());
  if (tag.len() < 4) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  const auto type = quarn::base::load_le<std::uint32_t>(tag.data());
  if (type == static_cast<std::uint32_t>(DictionaryType::Fst)) {
    return std::unexpected(IoError(IoErrorKind::Other,
                                   fmt::format("Unsupported dictionary type, compiled orvane with {}, but got {}",
                                               debug_name(DictionaryType::SSTable), debug_name(DictionaryType::Fst))));
  }
  if (type != static_cast<std::uint32_t>(DictionaryType::SSTable)) {
    return std::unexpected(IoError(IoErrorKind::Other, fmt::format("Unsupported dictionary type, found {}", type)));
  }
  auto sstable = QUARN_TRY(TermSSTableDictionary::open(body));
  return TermDictionary(std::make_shared<const TermSSTableDictionary>(std::move(sstable)));
}

TermDictionary TermDictionary::empty() {
  VecWriter sink;
  sstable::Writer<TermInfoValueWriter> writer(std::make_unique<WriteRef>(sink));
  if (!std::move(writer).finish()) quarn::base::program_fault("writing the empty term dictionary failed");
  auto sstable = TermSSTableDictionary::from_bytes(OwnedBytes(sink.take()));
  if (!sstable) quarn::base::program_fault("opening the empty term dictionary failed");
  return TermDictionary(std::make_shared<const TermSSTableDictionary>(std::move(*sstable)));
}

IoResult<void> TermDictionary::warm_up_dictionary() const {
  QUARN_TRY(sstable_->data().read_bytes_async());
  return {};
}

IoResult<CountingWriter> TermDictionaryBuilder::finish() && {
  CountingWriter out = QUARN_TRY(std::move(writer_).finish());
  std::uint8_t tag[4];
  quarn::base::store_le<std::uint32_t>(tag, static_cast<std::uint32_t>(DictionaryType::SSTable));
  QUARN_TRY(out.write_all(ByteView(tag, 4)));
  QUARN_TRY(out.flush());
  return out;
}

}  // namespace orvane::termdict
