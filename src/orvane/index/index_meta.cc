#include "orvane/index/index_meta.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <limits>
#include <ranges>

#include "base/bytes.h"
#include "json/read.h"
#include "json/utf8.h"
#include "orvane/common/json_helpers.h"
#include "orvane/schema/schema_json.h"

namespace orvane {

namespace json = quarn::json;

std::string_view to_string(Compressor compressor) { return compressor == Compressor::None ? "none" : "lz4"; }

UntrackedIndexMeta IndexMeta::untrack() const {
  UntrackedIndexMeta out{index_settings, {}, schema, opstamp, payload};
  for (const SegmentMeta& segment : segments) out.segments.push_back(segment.inner());
  return out;
}

IndexMeta IndexMeta::track(UntrackedIndexMeta meta, const SegmentMetaInventory& inventory) {
  IndexMeta out{meta.index_settings, {}, std::move(meta.schema), meta.opstamp, std::move(meta.payload)};
  for (InnerSegmentMeta& segment : meta.segments) out.segments.push_back(inventory.new_segment_meta(std::move(segment)));
  return out;
}

// ---------------------------------------------------------------------------
// Writing.

namespace {

template <typename S>
void write_settings(json::Writer<S>& out, const IndexSettings& settings) {
  out.begin_object();
  out.key("docstore_compression");
  out.string_value(to_string(settings.docstore_compression));
  if (!settings.docstore_compress_dedicated_thread) {
    out.key("docstore_compress_dedicated_thread");
    out.bool_value(false);
  }
  out.key("docstore_blocksize");
  out.integer_value(settings.docstore_blocksize);
  out.end_object();
}

template <typename S>
void write_segment(json::Writer<S>& out, const InnerSegmentMeta& segment) {
  out.begin_object();
  out.key("segment_id");
  out.string_value(segment.segment_id.hyphenated());
  out.key("max_doc");
  out.integer_value(segment.max_doc);
  out.key("deletes");
  if (segment.deletes) {
    out.begin_object();
    out.key("num_deleted_docs");
    out.integer_value(segment.deletes->num_deleted_docs);
    out.key("opstamp");
    out.integer_value(segment.deletes->opstamp);
    out.end_object();
  } else {
    out.null_value();
  }
  out.end_object();
}

template <typename Segments>
std::string write_meta(const IndexSettings& settings, const Segments& segments, const Schema& schema,
                       std::uint64_t opstamp, const std::optional<std::string>& payload, json::Style style) {
  std::string text;
  json::StringSink sink(text);
  json::Writer out(sink, style);
  out.begin_object();
  out.key("index_settings");
  write_settings(out, settings);
  out.key("segments");
  out.begin_array();
  for (const InnerSegmentMeta& segment : segments) write_segment(out, segment);
  out.end_array();
  out.key("schema");
  write_schema(out, schema);
  out.key("opstamp");
  out.integer_value(opstamp);
  if (payload) {
    out.key("payload");
    out.string_value(*payload);
  }
  out.end_object();
  return text;
}

}  // namespace

std::string index_meta_to_json(const IndexMeta& meta, json::Style style) {
  auto segments = meta.segments | std::views::transform([](const SegmentMeta& s) -> const InnerSegmentMeta& {
                    return s.inner();
                  });
  return write_meta(meta.index_settings, segments, meta.schema, meta.opstamp, meta.payload, style);
}

std::string index_meta_to_json(const UntrackedIndexMeta& meta, json::Style style) {
  return write_meta(meta.index_settings, meta.segments, meta.schema, meta.opstamp, meta.payload, style);
}

// ---------------------------------------------------------------------------
// Reading.

namespace {

constexpr std::string_view kUuidExpected = "a formatted UUID string";

json::Result<Compressor> read_compressor(json::Reader& reader) {
  auto name = json::read_string_view(reader);
  if (!name) return std::unexpected(std::move(name).error());
  if (*name == "none") return Compressor::None;
  if (*name == "lz4") return Compressor::Lz4;
  if (name->starts_with("zstd")) {
    return std::unexpected(
        json::Error("unsupported variant `zstd`, please enable Orvane's `zstd-compression` feature"));
  }
  static constexpr std::string_view kVariants[] = {"none", "lz4"};
  return std::unexpected(json::Error(json::unknown_variant(*name, kVariants)));
}

constexpr json::Member kSettingsMembers[] = {{"docstore_compression", json::Presence::Defaulted},
                                             {"docstore_compress_dedicated_thread", json::Presence::Defaulted},
                                             {"docstore_blocksize", json::Presence::Defaulted}};
constexpr json::RecordShape kSettingsShape{"struct IndexSettings", kSettingsMembers};

json::Result<IndexSettings> read_settings(json::Reader& reader) {
  IndexSettings settings;
  auto read = json::read_record(reader, kSettingsShape, [&](std::size_t index, json::Reader& r) -> json::Result<void> {
    switch (index) {
      case 0: {
        auto compressor = read_compressor(r);
        if (!compressor) return std::unexpected(std::move(compressor).error());
        settings.docstore_compression = *compressor;
        return {};
      }
      case 1: {
        auto flag = json::read_bool(r);
        if (!flag) return std::unexpected(std::move(flag).error());
        settings.docstore_compress_dedicated_thread = *flag;
        return {};
      }
      default: {
        auto size = json::read_u64(r, "usize");
        if (!size) return std::unexpected(std::move(size).error());
        settings.docstore_blocksize = static_cast<std::size_t>(*size);
        return {};
      }
    }
  });
  if (!read) return std::unexpected(std::move(read).error());
  return settings;
}

json::Result<SegmentId> read_segment_id(json::Reader& reader) {
  if (reader.peek_token() != json::Token::String) return std::unexpected(reader.unexpected(kUuidExpected));
  auto text = reader.read_string();
  if (!text) return std::unexpected(std::move(text).error());
  auto id = SegmentId::parse(*text);
  if (!id) return std::unexpected(json::Error(json::invalid_value(json::found_string(*text), kUuidExpected)));
  return *id;
}

constexpr json::Member kDeleteMembers[] = {{"num_deleted_docs"}, {"opstamp"}};
constexpr json::RecordShape kDeleteShape{"struct DeleteMeta", kDeleteMembers};

json::Result<DeleteMeta> read_delete_meta(json::Reader& reader) {
  DeleteMeta deletes;
  auto read = json::read_record(reader, kDeleteShape, [&](std::size_t index, json::Reader& r) -> json::Result<void> {
    if (index == 0) {
      auto count = read_u32(r);
      if (!count) return std::unexpected(std::move(count).error());
      deletes.num_deleted_docs = *count;
      return {};
    }
    auto opstamp = json::read_u64(r);
    if (!opstamp) return std::unexpected(std::move(opstamp).error());
    deletes.opstamp = *opstamp;
    return {};
  });
  if (!read) return std::unexpected(std::move(read).error());
  return deletes;
}

constexpr json::Member kSegmentMembers[] = {{"segment_id"}, {"max_doc"}, {"deletes", json::Presence::Optional}};
constexpr json::RecordShape kSegmentShape{"struct InnerSegmentMeta", kSegmentMembers};

json::Result<InnerSegmentMeta> read_segment(json::Reader& reader) {
  std::optional<SegmentId> id;
  std::uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
  auto read = json::read_record(reader, kSegmentShape, [&](std::size_t index, json::Reader& r) -> json::Result<void> {
    switch (index) {
      case 0: {
        auto parsed = read_segment_id(r);
        if (!parsed) return std::unexpected(std::move(parsed).error());
        id = *parsed;
        return {};
      }
      case 1: {
        auto count = read_u32(r);
        if (!count) return std::unexpected(std::move(count).error());
        max_doc = *count;
        return {};
      }
      default: {
        auto parsed = json::read_optional(r, read_delete_meta);
        if (!parsed) return std::unexpected(std::move(parsed).error());
        deletes = *parsed;
        return {};
      }
    }
  });
  if (!read) return std::unexpected(std::move(read).error());
  return InnerSegmentMeta{*id, max_doc, deletes};
}

constexpr json::Member kMetaMembers[] = {{"index_settings", json::Presence::Defaulted},
                                         {"segments"},
                                         {"schema"},
                                         {"opstamp"},
                                         {"payload", json::Presence::Optional}};
constexpr json::RecordShape kMetaShape{"struct UntrackedIndexMeta", kMetaMembers};

json::Result<UntrackedIndexMeta> read_meta(json::Reader& reader) {
  UntrackedIndexMeta meta;
  auto read = json::read_record(reader, kMetaShape, [&](std::size_t index, json::Reader& r) -> json::Result<void> {
    switch (index) {
      case 0: {
        auto settings = read_settings(r);
        if (!settings) return std::unexpected(std::move(settings).error());
        meta.index_settings = *settings;
        return {};
      }
      case 1:
        return json::read_list(r, [&](json::Reader& element) -> json::Result<void> {
          auto segment = read_segment(element);
          if (!segment) return std::unexpected(std::move(segment).error());
          meta.segments.push_back(std::move(*segment));
          return {};
        });
      case 2: {
        auto schema = read_schema(r);
        if (!schema) return std::unexpected(std::move(schema).error());
        meta.schema = std::move(*schema);
        return {};
      }
      case 3: {
        auto opstamp = json::read_u64(r);
        if (!opstamp) return std::unexpected(std::move(opstamp).error());
        meta.opstamp = *opstamp;
        return {};
      }
      default: {
        auto payload = json::read_optional(r, [](json::Reader& p) { return json::read_string(p); });
        if (!payload) return std::unexpected(std::move(payload).error());
        meta.payload = std::move(*payload);
        return {};
      }
    }
  });
  if (!read) return std::unexpected(std::move(read).error());
  return meta;
}

}  // namespace

json::Result<UntrackedIndexMeta> untracked_index_meta_from_json(std::string_view text) {
  return json::read_document(text, json::ReaderOptions{}, read_meta);
}

// ---------------------------------------------------------------------------
// The file.

Result<IndexMeta> load_metas(const Directory& directory, const SegmentMetaInventory& inventory) {
  auto bytes = directory.atomic_read(META_FILEPATH);
  if (!bytes) return std::unexpected(OrvaneError(std::move(bytes).error()));
  const std::string_view text = quarn::base::as_string_view(ByteView(*bytes));
  if (json::first_invalid_utf8(text) != json::kAllValidUtf8) {
    spdlog::error("Meta data is not valid utf8.");
    return std::unexpected(OrvaneError(DataCorruption{std::string(META_FILEPATH), "Meta file does not contain valid utf8 file."}));
  }
  auto meta = untracked_index_meta_from_json(text);
  if (!meta) {
    return std::unexpected(OrvaneError(
        DataCorruption{std::string(META_FILEPATH), fmt::format("Meta file cannot be deserialized. {}. Content: {}",
                                                               json_error_text(meta.error()), debug_quote(text))}));
  }
  return IndexMeta::track(std::move(*meta), inventory);
}

Result<void> save_metas(const IndexMeta& meta, const Directory& directory) {
  spdlog::info("save metas");
  std::string text = index_meta_to_json(meta, json::Style::Pretty);
  text += '\n';
  if (auto synced = directory.sync_directory(); !synced) return std::unexpected(OrvaneError(synced.error()));
  if (auto written = directory.atomic_write(META_FILEPATH, quarn::base::as_bytes(text)); !written) {
    return std::unexpected(OrvaneError(written.error()));
  }
  // The rename itself must survive a crash once the commit is acknowledged.
  if (auto synced = directory.sync_directory(); !synced) return std::unexpected(OrvaneError(synced.error()));
  spdlog::debug("Saved metas {}", text);
  return {};
}

Result<void> save_new_metas(const Schema& schema, const IndexSettings& settings, const Directory& directory) {
  const IndexMeta meta{settings, {}, schema, 0, std::nullopt};
  if (auto saved = save_metas(meta, directory); !saved) return saved;
  if (auto synced = directory.sync_directory(); !synced) return std::unexpected(OrvaneError(synced.error()));
  return {};
}

}  // namespace orvane
