// Reading field norms back: `FieldNormReaders` over a segment's
// ".fieldnorm" composite file, and `FieldNormReader` over one field's bytes
// (one id per document) or constant for every document.
//
// The reader does not know the segment's document count; the segment reader
// checks a field's byte count against it. A document past the bytes reads
// as id 0.
//
// Thread-safety: immutable; shared by the searchers of a segment.
#pragma once

#include <cstdint>
#include <optional>

#include "orvane/common/file_slice.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/directory/composite_file.h"
#include "orvane/error.h"
#include "orvane/schema/field.h"

namespace orvane {

class FieldNormReader {
 public:
  static Result<FieldNormReader> open(const FileSlice& slice);
  static FieldNormReader from_bytes(OwnedBytes bytes) { return FieldNormReader(std::move(bytes)); }
  // Every one of `num_docs` documents has length `fieldnorm`.
  static FieldNormReader constant(std::uint32_t num_docs, std::uint32_t fieldnorm);

  std::uint8_t fieldnorm_id(std::uint32_t doc) const;
  std::uint32_t fieldnorm(std::uint32_t doc) const;
  std::uint32_t num_docs() const;

 private:
  struct Constant {
    std::uint32_t num_docs;
    std::uint8_t id;
    std::uint32_t fieldnorm;
  };
  explicit FieldNormReader(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  explicit FieldNormReader(Constant constant) : constant_(constant) {}

  OwnedBytes bytes_;
  std::optional<Constant> constant_;
};

class FieldNormReaders {
 public:
  static Result<FieldNormReaders> open(const FileSlice& file);
  // None when the field has no sub-file.
  Result<std::optional<FieldNormReader>> get_field(Field field) const;

 private:
  explicit FieldNormReaders(CompositeFile data) : data_(std::move(data)) {}
  CompositeFile data_;
};

}  // namespace orvane
