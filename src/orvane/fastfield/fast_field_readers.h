// The fast-field readers of a segment. For now this keeps the payload of
// the segment's ".fast" file and the schema; the columnar reader comes in
// behind the same `open`.
//
// Thread-safety: immutable; shared by the searchers of a segment.
#pragma once

#include "orvane/common/file_slice.h"
#include "orvane/common/io_error.h"
#include "orvane/schema/schema.h"

namespace orvane {

class FastFieldReaders {
 public:
  static IoResult<FastFieldReaders> open(FileSlice fast_field_file, Schema schema) {
    return FastFieldReaders(std::move(fast_field_file), std::move(schema));
  }

  const FileSlice& columnar_file() const { return file_; }
  const Schema& schema() const { return schema_; }

 private:
  FastFieldReaders(FileSlice file, Schema schema) : file_(std::move(file)), schema_(std::move(schema)) {}

  FileSlice file_;
  Schema schema_;
};

}  // namespace orvane
