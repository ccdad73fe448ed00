#include "orvane/indexer/segment_serializer.h"

#include "base/try.h"

namespace orvane {

namespace {

template <typename T>
Result<T> io_to_orvane(IoResult<T> result) {
  if (!result) return std::unexpected(OrvaneError(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

template <typename T>
Result<T> open_write_to_orvane(std::expected<T, OpenWriteError> result) {
  if (!result) return std::unexpected(OrvaneError(std::move(result).error()));
  return std::move(*result);
}

}  // namespace

Result<SegmentSerializer> SegmentSerializer::for_segment(Segment segment) {
  const IndexSettings& settings = segment.index().settings();
  WritePtr store_write = QUARN_TRY(open_write_to_orvane(segment.open_write(SegmentFileKind::Store)));
  StoreWriter store_writer = QUARN_TRY(io_to_orvane(
      StoreWriter::create(std::make_unique<WritePtr>(std::move(store_write)), settings.docstore_compression,
                          settings.docstore_blocksize, settings.docstore_compress_dedicated_thread)));
  WritePtr fast_field_write = QUARN_TRY(open_write_to_orvane(segment.open_write(SegmentFileKind::FastFields)));
  WritePtr fieldnorms_write = QUARN_TRY(open_write_to_orvane(segment.open_write(SegmentFileKind::FieldNorms)));
  FieldNormsSerializer fieldnorms_serializer = FieldNormsSerializer::from_write(std::move(fieldnorms_write));
  InvertedIndexSerializer postings_serializer = QUARN_TRY(InvertedIndexSerializer::open(segment));
  return SegmentSerializer(std::move(segment), std::move(store_writer), std::move(fast_field_write),
                           std::move(fieldnorms_serializer), std::move(postings_serializer));
}

std::optional<FieldNormsSerializer> SegmentSerializer::extract_fieldnorms_serializer() {
  std::optional<FieldNormsSerializer> taken = std::move(fieldnorms_serializer_);
  fieldnorms_serializer_.reset();
  return taken;
}

Result<void> SegmentSerializer::close() && {
  if (fieldnorms_serializer_) {
    QUARN_TRY(io_to_orvane(std::move(*fieldnorms_serializer_).close()));
    fieldnorms_serializer_.reset();
  }
  QUARN_TRY(io_to_orvane(terminate(std::move(fast_field_write_))));
  QUARN_TRY(io_to_orvane(std::move(postings_serializer_).close()));
  return io_to_orvane(std::move(store_writer_).close());
}

}  // namespace orvane
