// A segment's ".fast" file from outside, read through the fast-field
// readers of a schema with plain, JSON and "_dynamic" fields: every accessor
// answers a value or an error for every name, and every column it opens
// answers the first value of every document.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "orvane/fastfield/fast_field_readers.h"

namespace {

constexpr std::uint32_t kMaxDocs = 2000;

orvane::Schema fuzz_schema() {
  orvane::SchemaBuilder builder;
  const orvane::JsonObjectOptions fast_json{.fast = orvane::FastFieldTextOptions::is_enabled(true)};
  builder.add_field(orvane::FieldEntry::new_u64("a", orvane::NumericOptions{.fast = true}));
  builder.add_field(orvane::FieldEntry::new_u64("slow", orvane::NumericOptions{}));
  builder.add_text_field("s", orvane::TextOptions{}.set_fast());
  builder.add_field(orvane::FieldEntry("j", orvane::FieldType::json_object(fast_json)));
  builder.add_field(orvane::FieldEntry("_dynamic", orvane::FieldType::json_object(fast_json)));
  return std::move(builder).build();
}

template <typename T>
void read_firsts(const orvane::Column<T>& column, std::uint32_t num_docs) {
  for (std::uint32_t doc = 0; doc < num_docs; ++doc) (void)column.first(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orvane::Schema schema = fuzz_schema();
  auto readers =
      orvane::FastFieldReaders::open(orvane::FileSlice(std::vector<std::uint8_t>(data, data + size)), schema);
  if (!readers) return 0;
  const std::uint32_t num_docs = std::min(readers->columnar().num_docs(), kMaxDocs) + 1;
  constexpr std::array<std::string_view, 7> kNames = {"a", "slow", "s", "j", "j.k", "k", "slow.x"};
  constexpr std::array<orvane::ColumnType, 2> kAllowed = {orvane::ColumnType::U64, orvane::ColumnType::Str};
  for (std::string_view name : kNames) {
    (void)readers->resolve_field(name);
    (void)readers->list_dynamic_column_handles(name);
    for (orvane::ColumnType type : orvane::kAllColumnTypes) (void)readers->dynamic_column_handle(name, type);
    if (auto column = readers->u64(name)) read_firsts(*column, num_docs);
    if (auto column = readers->str(name); column && *column) read_firsts((*column)->ords(), num_docs);
    if (auto column = readers->bytes(name); column && *column) read_firsts((*column)->ords(), num_docs);
    if (auto column = readers->column_opt<orvane::Ipv6Addr>(name); column && *column) read_firsts(**column, num_docs);
    if (auto column = readers->column_opt<double>(name); column && *column) read_firsts(**column, num_docs);
    if (auto column = readers->u64_lenient_for_type(std::nullopt, name); column && *column) {
      read_firsts((*column)->first, num_docs);
    }
    if (auto column = readers->u64_lenient_for_type(std::span<const orvane::ColumnType>(kAllowed), name);
        column && *column) {
      read_firsts((*column)->first, num_docs);
    }
  }
  return 0;
}
