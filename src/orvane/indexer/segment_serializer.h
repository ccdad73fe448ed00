// The open component files of one segment while it is written.
//
// `for_segment` creates the files in a fixed order: store, fast fields,
// fieldnorms, then terms, postings and positions (through the inverted-index
// serializer). One user (a segment writer or a merge) fills them through the
// accessors; `close` finishes them in the order fieldnorms (unless taken
// out), fast fields, inverted index, store. The first failure stops it and
// the rest are dropped unfinished; the caller abandons the segment.
//
// Thread-safety: thread-compatible; belongs to the thread that fills it.
#pragma once

#include <optional>

#include "orvane/error.h"
#include "orvane/fieldnorm/fieldnorm_writer.h"
#include "orvane/index/index.h"
#include "orvane/postings/serializer.h"
#include "orvane/store/store_writer.h"

namespace orvane {

class SegmentSerializer {
 public:
  // Open failures are OpenWriteError; a compressor thread that cannot start
  // is IoError; inverted-index open errors come as they are.
  static Result<SegmentSerializer> for_segment(Segment segment);

  const Segment& segment() const { return segment_; }
  StoreWriter& store_writer() { return store_writer_; }
  WritePtr& fast_field_write() { return fast_field_write_; }
  InvertedIndexSerializer& postings_serializer() { return postings_serializer_; }
  // The fieldnorms serializer, once; none afterwards.
  std::optional<FieldNormsSerializer> extract_fieldnorms_serializer();
  // The memory of its store writer.
  std::size_t mem_usage() const { return store_writer_.mem_usage(); }

  // Every failure is IoError.
  Result<void> close() &&;

 private:
  SegmentSerializer(Segment segment, StoreWriter store_writer, WritePtr fast_field_write,
                    FieldNormsSerializer fieldnorms_serializer, InvertedIndexSerializer postings_serializer)
      : segment_(std::move(segment)),
        store_writer_(std::move(store_writer)),
        fast_field_write_(std::move(fast_field_write)),
        fieldnorms_serializer_(std::move(fieldnorms_serializer)),
        postings_serializer_(std::move(postings_serializer)) {}

  Segment segment_;
  StoreWriter store_writer_;
  WritePtr fast_field_write_;
  std::optional<FieldNormsSerializer> fieldnorms_serializer_;
  InvertedIndexSerializer postings_serializer_;
};

}  // namespace orvane
