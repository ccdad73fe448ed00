// Collects field-norm ids while a segment is indexed and writes them into
// the segment's ".fieldnorm" composite file, one sub-file per field holding
// one byte per document.
//
// Thread-safety: thread-compatible; each segment writer owns one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orvane/common/io_error.h"
#include "orvane/directory/composite_file.h"
#include "orvane/schema/field.h"
#include "orvane/schema/schema.h"

namespace orvane {

class FieldNormsSerializer {
 public:
  explicit FieldNormsSerializer(CompositeWrite composite_write) : composite_write_(std::move(composite_write)) {}
  static FieldNormsSerializer from_write(WritePtr write) { return FieldNormsSerializer(CompositeWrite(std::move(write))); }

  // A second sub-file for one field is a program fault.
  IoResult<void> serialize_field(Field field, std::span<const std::uint8_t> fieldnorms);
  // Writes the composite directory and footer.
  IoResult<void> close() &&;

 private:
  CompositeWrite composite_write_;
};

class FieldNormsWriter {
 public:
  static constexpr std::size_t kInitialCapacity = 1000;

  // A buffer for each indexed field with field norms.
  static FieldNormsWriter for_schema(const Schema& schema);
  static std::vector<Field> fields_with_fieldnorm(const Schema& schema);

  // Records the token count of `field` in `doc`; documents skipped in
  // between get id 0. Recording a document at or before one already
  // recorded is a program fault; fields without a buffer are ignored.
  void record(std::uint32_t doc, Field field, std::uint32_t fieldnorm);
  // Pads every buffer with id 0 up to `max_doc` documents.
  void fill_up_to_max_doc(std::uint32_t max_doc);

  // The ids recorded for a field, or none when it has no buffer.
  std::optional<std::span<const std::uint8_t>> get_field(Field field) const;
  std::size_t mem_usage() const;

  // Writes every buffer in field order, then closes the serializer.
  IoResult<void> serialize(FieldNormsSerializer serializer) &&;

 private:
  std::vector<std::optional<std::vector<std::uint8_t>>> buffers_;
};

}  // namespace orvane
