// Term value bytes from outside (a term dictionary key after its type
// code): every accessor and the debug form of any bytes behind a valid
// type code answer without a crash or a program fault, and a value that
// decodes re-encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "orvane/schema/term.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> bytes(data, data + size);
  bytes[0] = orvane::type_code(orvane::kAllTypes[bytes[0] % 10]);
  const orvane::ValueBytes value(bytes);
  const orvane::Field field = orvane::Field::from_field_id(1);
  (void)value.value_bytes_payload();
  std::string text;
  value.debug_value_bytes(text);
  (void)orvane::Term::from_field_typed_bytes(field, value.typ(), std::span(bytes).subspan(1)).debug();
  (void)value.as_bool();
  (void)value.as_date();
  (void)value.as_facet();
  (void)value.as_json();
  (void)value.as_bytes();
  auto same = [&](const orvane::Term& term) {
    if (term.serialized_term() != bytes) std::abort();
  };
  if (auto v = value.as_u64()) same(orvane::Term::from_field_u64(field, *v));
  if (auto v = value.as_i64()) same(orvane::Term::from_field_i64(field, *v));
  if (auto v = value.as_f64()) same(orvane::Term::from_field_f64(field, *v));
  if (auto v = value.as_str()) same(orvane::Term::from_field_text(field, *v));
  if (auto v = value.as_ip_addr()) same(orvane::Term::from_field_ip_addr(field, *v));
  return 0;
}
