#include "orvane/fieldnorm/fieldnorm_reader.h"

#include "base/try.h"
#include "orvane/fieldnorm/fieldnorm_table.h"

namespace orvane {

Result<FieldNormReader> FieldNormReader::open(const FileSlice& slice) {
  auto bytes = slice.read_bytes();
  if (!bytes) return std::unexpected(OrvaneError(std::move(bytes.error())));
  return FieldNormReader(std::move(*bytes));
}

FieldNormReader FieldNormReader::constant(std::uint32_t num_docs, std::uint32_t fieldnorm) {
  const std::uint8_t id = fieldnorm_to_id(fieldnorm);
  return FieldNormReader(Constant{num_docs, id, id_to_fieldnorm(id)});
}

std::uint8_t FieldNormReader::fieldnorm_id(std::uint32_t doc) const {
  if (constant_) return constant_->id;
  return doc < bytes_.len() ? bytes_.data()[doc] : 0;
}

std::uint32_t FieldNormReader::fieldnorm(std::uint32_t doc) const {
  if (constant_) return constant_->fieldnorm;
  return id_to_fieldnorm(fieldnorm_id(doc));
}

std::uint32_t FieldNormReader::num_docs() const {
  return constant_ ? constant_->num_docs : static_cast<std::uint32_t>(bytes_.len());
}

Result<FieldNormReaders> FieldNormReaders::open(const FileSlice& file) {
  auto data = CompositeFile::open(file);
  if (!data) return std::unexpected(OrvaneError(std::move(data.error())));
  return FieldNormReaders(std::move(*data));
}

Result<std::optional<FieldNormReader>> FieldNormReaders::get_field(Field field) const {
  const std::optional<FileSlice> slice = data_.open_read(field);
  if (!slice) return std::optional<FieldNormReader>();
  FieldNormReader reader = QUARN_TRY(FieldNormReader::open(*slice));
  return std::optional<FieldNormReader>(std::move(reader));
}

}  // namespace orvane
