// The JSON form of a schema, as held in meta.json: an array of field
// entries {"name", "type", "options"}, each options object with its members
// in declaration order. The reader accepts members in any order, options
// also in array form, and fails with positioned messages.
//
// Thread-safety: stateless functions.
#pragma once

#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "orvane/schema/schema.h"

namespace orvane {

// Writes one options record, one field entry, one schema.
template <quarn::json::ByteSink S>
void write_text_field_indexing(quarn::json::Writer<S>& out, const TextFieldIndexing& indexing);
template <quarn::json::ByteSink S>
void write_field_entry(quarn::json::Writer<S>& out, const FieldEntry& entry);
template <quarn::json::ByteSink S>
void write_schema(quarn::json::Writer<S>& out, const Schema& schema) {
  out.begin_array();
  for (const FieldEntry& entry : schema.entries()) write_field_entry(out, entry);
  out.end_array();
}

std::string schema_to_json(const Schema& schema, quarn::json::Style style = quarn::json::Style::Compact);

// Reads a schema value at the reader's position. A field named twice fails
// with "duplicate field name `{}` in schema".
quarn::json::Result<Schema> read_schema(quarn::json::Reader& reader);
// A whole document holding only a schema.
quarn::json::Result<Schema> schema_from_json(std::string_view text);

std::string_view json_name(IndexRecordOption option);

// ---------------------------------------------------------------------------

template <quarn::json::ByteSink S>
void write_text_field_indexing(quarn::json::Writer<S>& out, const TextFieldIndexing& indexing) {
  out.begin_object();
  out.key("record");
  out.string_value(json_name(indexing.record));
  out.key("fieldnorms");
  out.bool_value(indexing.fieldnorms);
  out.key("tokenizer");
  out.string_value(indexing.tokenizer.name());
  out.end_object();
}

namespace detail {

template <quarn::json::ByteSink S>
void write_fast_text(quarn::json::Writer<S>& out, const FastFieldTextOptions& fast) {
  if (auto name = fast.tokenizer_name()) {
    out.begin_object();
    out.key("with_tokenizer");
    out.string_value(*name);
    out.end_object();
  } else {
    out.bool_value(fast.is_enabled());
  }
}

template <quarn::json::ByteSink S>
void write_flag(quarn::json::Writer<S>& out, std::string_view name, bool value) {
  out.key(name);
  out.bool_value(value);
}

// "indexed", "fieldnorms", "fast", "stored": the shared head of the
// numeric, date and bytes options.
template <quarn::json::ByteSink S, typename Options>
void write_index_flags(quarn::json::Writer<S>& out, const Options& options) {
  write_flag(out, "indexed", options.indexed);
  write_flag(out, "fieldnorms", options.fieldnorms);
  write_flag(out, "fast", options.fast);
  write_flag(out, "stored", options.stored);
}

template <quarn::json::ByteSink S>
void write_options(quarn::json::Writer<S>& out, const FieldType& type) {
  out.begin_object();
  switch (type.kind()) {
    case FieldType::Kind::Str: {
      const auto& options = type.options<TextOptions>();
      if (options.indexing) {
        out.key("indexing");
        write_text_field_indexing(out, *options.indexing);
      }
      write_flag(out, "stored", options.stored);
      out.key("fast");
      write_fast_text(out, options.fast);
      if (options.coerce) write_flag(out, "coerce", true);
      break;
    }
    case FieldType::Kind::U64:
    case FieldType::Kind::I64:
    case FieldType::Kind::F64:
    case FieldType::Kind::Bool: {
      const auto& options = type.options<NumericOptions>();
      write_index_flags(out, options);
      if (options.coerce) write_flag(out, "coerce", true);
      break;
    }
    case FieldType::Kind::Date: {
      const auto& options = type.options<DateOptions>();
      write_index_flags(out, options);
      out.key("precision");
      out.string_value(json_name(options.precision));
      break;
    }
    case FieldType::Kind::Facet:
      write_flag(out, "stored", type.options<FacetOptions>().stored);
      break;
    case FieldType::Kind::Bytes: {
      const auto& options = type.options<BytesOptions>();
      write_index_flags(out, options);
      break;
    }
    case FieldType::Kind::JsonObject: {
      const auto& options = type.options<JsonObjectOptions>();
      write_flag(out, "stored", options.stored);
      out.key("indexing");
      if (options.indexing) {
        write_text_field_indexing(out, *options.indexing);
      } else {
        out.null_value();
      }
      out.key("fast");
      write_fast_text(out, options.fast);
      write_flag(out, "expand_dots_enabled", options.expand_dots_enabled);
      break;
    }
    case FieldType::Kind::IpAddr: {
      const auto& options = type.options<IpAddrOptions>();
      write_flag(out, "fast", options.fast);
      write_flag(out, "stored", options.stored);
      write_flag(out, "indexed", options.indexed);
      write_flag(out, "fieldnorms", options.fieldnorms);
      break;
    }
  }
  out.end_object();
}

}  // namespace detail

template <quarn::json::ByteSink S>
void write_field_entry(quarn::json::Writer<S>& out, const FieldEntry& entry) {
  out.begin_object();
  out.key("name");
  out.string_value(entry.name());
  out.key("type");
  out.string_value(entry.field_type().json_name());
  out.key("options");
  detail::write_options(out, entry.field_type());
  out.end_object();
}

}  // namespace orvane
