#include "orvane/schema/schema_json.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <span>

#include "base/try.h"
#include "json/read.h"

namespace orvane {
namespace {

namespace json = quarn::json;
using json::Presence;
using json::Reader;

constexpr std::string_view kUntaggedFast = "data did not match any variant of untagged enum FastFieldTextOptions";

constexpr std::array<std::string_view, 10> kTypeNames = {"text", "u64",   "i64",   "f64",         "bool",
                                                        "date", "facet", "bytes", "json_object", "ip_addr"};
constexpr std::array<std::string_view, 3> kRecordNames = {"basic", "freq", "position"};
constexpr std::array<std::string_view, 4> kPrecisionNames = {"seconds", "milliseconds", "microseconds",
                                                             "nanoseconds"};

int find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// True when the object at the reader's position is "{}" (whitespace allowed).
bool is_empty_object(const Reader& reader) {
  const std::string_view input = reader.input();
  std::size_t i = reader.offset() + 1;
  while (i < input.size() && (input[i] == ' ' || input[i] == '\n' || input[i] == '\r' || input[i] == '\t')) ++i;
  return i < input.size() && input[i] == '}';
}

// An enumeration name: a string, or an object with exactly one member whose
// name is the variant and whose value is null or {}.
json::Result<std::size_t> read_enum_name(Reader& reader, std::span<const std::string_view> names) {
  const int c = reader.peek();
  if (c == '"') {
    const std::string_view name = QUARN_TRY(reader.read_string());
    const int index = find_name(names, name);
    if (index < 0) return std::unexpected(reader.error_at_last(json::unknown_variant(name, names)));
    return static_cast<std::size_t>(index);
  }
  if (c != '{') return std::unexpected(reader.unexpected("string or map"));
  QUARN_TRY(reader.enter());
  json::NestingScope scope(reader);
  const std::string single_key = json::invalid_value(json::kFoundMap, "map with a single key");
  const bool has_member = QUARN_TRY(json::detail::first_member(reader));
  if (!has_member) return std::unexpected(reader.error_at_last(single_key));
  const std::string_view name_view = QUARN_TRY(reader.read_string());
  const std::string name(name_view);
  const int index = find_name(names, name);
  if (index < 0) return std::unexpected(reader.error_at_last(json::unknown_variant(name, names)));
  QUARN_TRY(json::detail::member_colon(reader));
  const int content = reader.peek();
  if (content == 'n') {
    QUARN_TRY(reader.read_literal("null"));
  } else if (content == '{' && is_empty_object(reader)) {
    QUARN_TRY(reader.skip_value());
  } else {
    return std::unexpected(reader.unexpected("unit"));
  }
  const bool more = QUARN_TRY(json::detail::next_member(reader));
  if (more) return std::unexpected(reader.error_at(single_key, reader.offset()));
  return static_cast<std::size_t>(index);
}

constexpr json::Member kIndexingMembers[] = {
    {"record", Presence::Defaulted}, {"fieldnorms", Presence::Defaulted}, {"tokenizer", Presence::Defaulted}};
constexpr json::RecordShape kIndexingShape{"struct TextFieldIndexing", kIndexingMembers,
                                           json::ExtraElements::InvalidLength};

json::Result<TextFieldIndexing> read_indexing(Reader& reader) {
  TextFieldIndexing indexing;
  QUARN_TRY(json::read_record(reader, kIndexingShape, [&](std::size_t member, Reader& r) -> json::Result<void> {
    switch (member) {
      case 0: {
        const std::size_t index = QUARN_TRY(read_enum_name(r, kRecordNames));
        indexing.record = static_cast<IndexRecordOption>(index);
        return {};
      }
      case 1:
        return json::read_into(r, indexing.fieldnorms);
      default: {
        const std::string_view name = QUARN_TRY(json::read_string_view(r));
        indexing.tokenizer = TokenizerName(name);
        return {};
      }
    }
  }));
  return indexing;
}

json::Result<std::optional<TextFieldIndexing>> read_optional_indexing(Reader& reader) {
  return json::read_optional(reader, read_indexing);
}

// An object with a string "with_tokenizer" (other members ignored), read
// from the bytes of one well-formed value.
std::optional<std::string> with_tokenizer_of(std::string_view value) {
  auto reader = Reader::open(value);
  if (!reader) return std::nullopt;
  std::optional<std::string> name;
  bool failed = false;
  auto read = json::read_map(*reader, [&](std::string key, Reader& r) -> json::Result<void> {
    if (key != "with_tokenizer") return r.skip_value();
    if (name || r.peek() != '"') {
      failed = true;
      return r.skip_value();
    }
    name = QUARN_TRY(json::read_string(r));
    return {};
  });
  if (!read || failed) return std::nullopt;
  return name;
}

json::Result<FastFieldTextOptions> read_fast(Reader& reader) {
  const int c = reader.peek();
  if (c == 't' || c == 'f') {
    const bool flag = QUARN_TRY(json::read_bool(reader));
    return FastFieldTextOptions::is_enabled(flag);
  }
  const std::size_t start = reader.offset();
  QUARN_TRY(reader.skip_value());
  if (c == '{') {
    if (auto name = with_tokenizer_of(reader.input().substr(start, reader.offset() - start))) {
      return FastFieldTextOptions::with_tokenizer(*name);
    }
  }
  return std::unexpected(json::Error(std::string(kUntaggedFast)));
}

constexpr json::Member kTextMembers[] = {{"indexing", Presence::Optional},
                                         {"stored", Presence::Defaulted},
                                         {"fast", Presence::Defaulted},
                                         {"coerce", Presence::Defaulted}};
constexpr json::RecordShape kTextShape{"struct TextOptions", kTextMembers, json::ExtraElements::InvalidLength};

json::Result<TextOptions> read_text_options(Reader& reader) {
  TextOptions options;
  QUARN_TRY(json::read_record(reader, kTextShape, [&](std::size_t member, Reader& r) -> json::Result<void> {
    switch (member) {
      case 0:
        options.indexing = QUARN_TRY(read_optional_indexing(r));
        return {};
      case 1:
        return json::read_into(r, options.stored);
      case 2:
        options.fast = QUARN_TRY(read_fast(r));
        return {};
      default:
        return json::read_into(r, options.coerce);
    }
  }));
  return options;
}

constexpr json::Member kNumericMembers[] = {{"indexed", Presence::Required},
                                            {"fieldnorms", Presence::Optional},
                                            {"fast", Presence::Defaulted},
                                            {"stored", Presence::Required},
                                            {"coerce", Presence::Defaulted}};
constexpr json::RecordShape kNumericShape{"struct NumericOptionsDeser", kNumericMembers,
                                          json::ExtraElements::InvalidLength};

json::Result<NumericOptions> read_numeric_options(Reader& reader) {
  NumericOptions options;
  std::optional<bool> fieldnorms;
  QUARN_TRY(json::read_fields(reader, kNumericShape, options.indexed, fieldnorms, options.fast, options.stored,
                              options.coerce));
  options.fieldnorms = fieldnorms.value_or(options.indexed);
  return options;
}

constexpr json::Member kDateMembers[] = {{"indexed", Presence::Required},
                                         {"fieldnorms", Presence::Required},
                                         {"fast", Presence::Defaulted},
                                         {"stored", Presence::Required},
                                         {"precision", Presence::Defaulted}};
constexpr json::RecordShape kDateShape{"struct DateOptions", kDateMembers, json::ExtraElements::InvalidLength};

json::Result<DateOptions> read_date_options(Reader& reader) {
  DateOptions options;
  QUARN_TRY(json::read_record(reader, kDateShape, [&](std::size_t member, Reader& r) -> json::Result<void> {
    switch (member) {
      case 0:
        return json::read_into(r, options.indexed);
      case 1:
        return json::read_into(r, options.fieldnorms);
      case 2:
        return json::read_into(r, options.fast);
      case 3:
        return json::read_into(r, options.stored);
      default: {
        const std::size_t index = QUARN_TRY(read_enum_name(r, kPrecisionNames));
        options.precision = static_cast<DateTimePrecision>(index);
        return {};
      }
    }
  }));
  return options;
}

constexpr json::Member kIpMembers[] = {{"fast", Presence::Required},
                                       {"stored", Presence::Required},
                                       {"indexed", Presence::Required},
                                       {"fieldnorms", Presence::Required}};
constexpr json::RecordShape kIpShape{"struct IpAddrOptions", kIpMembers, json::ExtraElements::InvalidLength};

constexpr json::Member kBytesMembers[] = {{"indexed", Presence::Required},
                                          {"fieldnorms", Presence::Optional},
                                          {"fast", Presence::Required},
                                          {"stored", Presence::Required}};
constexpr json::RecordShape kBytesShape{"struct BytesOptionsDeser", kBytesMembers,
                                        json::ExtraElements::InvalidLength};

constexpr json::Member kFacetMembers[] = {{"stored", Presence::Required}};
constexpr json::RecordShape kFacetShape{"struct FacetOptions", kFacetMembers, json::ExtraElements::InvalidLength};

// The array form must hold the "indexing" value; the object form may
// leave it out.
constexpr json::Member kJsonObjectMembers[] = {{"stored", Presence::Required},
                                               {"indexing", Presence::Optional},
                                               {"fast", Presence::Required},
                                               {"expand_dots_enabled", Presence::Defaulted}};
constexpr json::Member kJsonArrayMembers[] = {{"stored", Presence::Required},
                                              {"indexing", Presence::Required},
                                              {"fast", Presence::Required},
                                              {"expand_dots_enabled", Presence::Defaulted}};
constexpr json::RecordShape kJsonObjectShape{"struct JsonObjectOptions", kJsonObjectMembers,
                                             json::ExtraElements::InvalidLength};
constexpr json::RecordShape kJsonArrayShape{"struct JsonObjectOptions", kJsonArrayMembers,
                                            json::ExtraElements::InvalidLength};

json::Result<JsonObjectOptions> read_json_object_options(Reader& reader) {
  JsonObjectOptions options;
  const json::RecordShape& shape = reader.peek() == '[' ? kJsonArrayShape : kJsonObjectShape;
  QUARN_TRY(json::read_record(reader, shape, [&](std::size_t member, Reader& r) -> json::Result<void> {
    switch (member) {
      case 0:
        return json::read_into(r, options.stored);
      case 1:
        options.indexing = QUARN_TRY(read_optional_indexing(r));
        return {};
      case 2:
        options.fast = QUARN_TRY(read_fast(r));
        return {};
      default:
        return json::read_into(r, options.expand_dots_enabled);
    }
  }));
  return options;
}

json::Result<FieldType> read_options(Reader& reader, FieldType::Kind kind) {
  switch (kind) {
    case FieldType::Kind::Str: {
      TextOptions options = QUARN_TRY(read_text_options(reader));
      return FieldType::str(std::move(options));
    }
    case FieldType::Kind::U64:
    case FieldType::Kind::I64:
    case FieldType::Kind::F64:
    case FieldType::Kind::Bool: {
      const NumericOptions options = QUARN_TRY(read_numeric_options(reader));
      if (kind == FieldType::Kind::U64) return FieldType::u64(options);
      if (kind == FieldType::Kind::I64) return FieldType::i64(options);
      if (kind == FieldType::Kind::F64) return FieldType::f64(options);
      return FieldType::boolean(options);
    }
    case FieldType::Kind::Date: {
      const DateOptions options = QUARN_TRY(read_date_options(reader));
      return FieldType::date(options);
    }
    case FieldType::Kind::Facet: {
      FacetOptions options;
      QUARN_TRY(json::read_fields(reader, kFacetShape, options.stored));
      return FieldType::facet(options);
    }
    case FieldType::Kind::Bytes: {
      BytesOptions options;
      std::optional<bool> fieldnorms;
      QUARN_TRY(json::read_fields(reader, kBytesShape, options.indexed, fieldnorms, options.fast, options.stored));
      options.fieldnorms = fieldnorms.value_or(options.indexed);
      return FieldType::bytes(options);
    }
    case FieldType::Kind::JsonObject: {
      JsonObjectOptions options = QUARN_TRY(read_json_object_options(reader));
      return FieldType::json_object(std::move(options));
    }
    case FieldType::Kind::IpAddr: {
      IpAddrOptions options;
      QUARN_TRY(json::read_fields(reader, kIpShape, options.fast, options.stored, options.indexed,
                                  options.fieldnorms));
      return FieldType::ip_addr(options);
    }
  }
  quarn::base::program_fault("unknown field type kind");
}

// Reads the options, held as a byte span until the entry's object ended
// (they may come before "type"), with errors placed at their offsets in the
// whole input.
json::Result<FieldType> read_held_options(const Reader& outer, std::size_t start, std::size_t end,
                                          FieldType::Kind kind) {
  const std::string_view whole = outer.input();
  auto reader = Reader::open(whole.substr(start, end - start));
  if (!reader) return std::unexpected(json::Error(reader.error().message(), whole, start));
  auto options = read_options(*reader, kind);
  if (options) return options;
  const json::Error error = reader->position(std::move(options).error());
  return std::unexpected(json::Error(error.message(), whole, start + error.offset()));
}

constexpr json::Member kEntryMembers[] = {
    {"name", Presence::Required}, {"type", Presence::Required}, {"options", Presence::Required}};
constexpr json::RecordShape kEntryShape{"struct FieldEntry", kEntryMembers};

json::Result<FieldEntry> read_field_entry(Reader& reader) {
  if (reader.peek() != '{') return std::unexpected(reader.unexpected(kEntryShape.type_text));
  std::string name;
  std::optional<FieldType::Kind> kind;
  std::size_t held_start = 0;
  std::size_t held_end = 0;
  QUARN_TRY(json::read_record(reader, kEntryShape, [&](std::size_t member, Reader& r) -> json::Result<void> {
    switch (member) {
      case 0:
        return json::read_into(r, name);
      case 1: {
        const std::size_t index = QUARN_TRY(read_enum_name(r, kTypeNames));
        kind = static_cast<FieldType::Kind>(index);
        return {};
      }
      default:
        r.peek();
        held_start = r.offset();
        QUARN_TRY(r.skip_value());
        held_end = r.offset();
        return {};
    }
  }));
  FieldType field_type = QUARN_TRY(read_held_options(reader, held_start, held_end, *kind));
  return FieldEntry(std::move(name), std::move(field_type));
}

}  // namespace

std::string_view json_name(IndexRecordOption option) { return kRecordNames[static_cast<std::size_t>(option)]; }

std::string schema_to_json(const Schema& schema, json::Style style) {
  std::string text;
  json::StringSink sink(text);
  json::Writer writer(sink, style);
  write_schema(writer, schema);
  return text;
}

json::Result<Schema> read_schema(Reader& reader) {
  SchemaBuilder builder;
  QUARN_TRY(json::read_list(
      reader,
      [&](Reader& r) -> json::Result<void> {
        FieldEntry entry = QUARN_TRY(read_field_entry(r));
        if (builder.contains(entry.name())) {
          return std::unexpected(json::Error(fmt::format("duplicate field name `{}` in schema", entry.name())));
        }
        builder.add_field(std::move(entry));
        return {};
      },
      "struct Schema"));
  return std::move(builder).build();
}

json::Result<Schema> schema_from_json(std::string_view text) { return json::read_document(text, read_schema); }

}  // namespace orvane
