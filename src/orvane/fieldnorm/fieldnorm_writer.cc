#include "orvane/fieldnorm/fieldnorm_writer.h"

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/fieldnorm/fieldnorm_table.h"

namespace orvane {

IoResult<void> FieldNormsSerializer::serialize_field(Field field, std::span<const std::uint8_t> fieldnorms) {
  CountingWriter& writer = composite_write_.begin_field(field);
  QUARN_TRY(writer.write_all(ByteView(fieldnorms.data(), fieldnorms.size())));
  return writer.flush();
}

IoResult<void> FieldNormsSerializer::close() && { return std::move(composite_write_).close(); }

std::vector<Field> FieldNormsWriter::fields_with_fieldnorm(const Schema& schema) {
  std::vector<Field> fields;
  for (const auto& [field, entry] : schema.fields()) {
    if (entry.is_indexed() && entry.has_fieldnorms()) fields.push_back(field);
  }
  return fields;
}

FieldNormsWriter FieldNormsWriter::for_schema(const Schema& schema) {
  FieldNormsWriter writer;
  writer.buffers_.resize(schema.num_fields());
  for (Field field : fields_with_fieldnorm(schema)) {
    auto& buffer = writer.buffers_[field.field_id()].emplace();
    buffer.reserve(kInitialCapacity);
  }
  return writer;
}

void FieldNormsWriter::record(std::uint32_t doc, Field field, std::uint32_t fieldnorm) {
  if (field.field_id() >= buffers_.size() || !buffers_[field.field_id()]) return;
  std::vector<std::uint8_t>& buffer = *buffers_[field.field_id()];
  if (buffer.size() > doc) quarn::base::program_fault("Cannot register a given fieldnorm twice");
  buffer.resize(doc, 0);
  buffer.push_back(fieldnorm_to_id(fieldnorm));
}

void FieldNormsWriter::fill_up_to_max_doc(std::uint32_t max_doc) {
  for (auto& buffer : buffers_) {
    if (buffer && buffer->size() < max_doc) buffer->resize(max_doc, 0);
  }
}

std::optional<std::span<const std::uint8_t>> FieldNormsWriter::get_field(Field field) const {
  if (field.field_id() >= buffers_.size() || !buffers_[field.field_id()]) return std::nullopt;
  return std::span<const std::uint8_t>(*buffers_[field.field_id()]);
}

std::size_t FieldNormsWriter::mem_usage() const {
  std::size_t total = 0;
  for (const auto& buffer : buffers_) {
    if (buffer) total += buffer->capacity();
  }
  return total;
}

IoResult<void> FieldNormsWriter::serialize(FieldNormsSerializer serializer) && {
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    if (!buffers_[i]) continue;
    QUARN_TRY(serializer.serialize_field(Field::from_field_id(static_cast<std::uint32_t>(i)), *buffers_[i]));
  }
  return std::move(serializer).close();
}

}  // namespace orvane
