#include "orvane/schema/pre_tokenized_string.h"

#include "base/try.h"
#include "json/read.h"
#include "json/utf8.h"
#include "json/writer.h"

namespace orvane {

namespace json = quarn::json;

namespace {
bool valid_utf8(std::string_view text) { return json::first_invalid_utf8(text) == json::kAllValidUtf8; }

constexpr json::Member kMembers[] = {{"text"}, {"tokens"}};
constexpr json::RecordShape kShape{"struct PreTokenizedString", kMembers};
}  // namespace

IoResult<std::string> pre_tokenized_string_to_json(const PreTokenizedString& value) {
  bool valid = valid_utf8(value.text);
  for (const Token& token : value.tokens) valid = valid && valid_utf8(token.text);
  if (!valid) return std::unexpected(IoError(IoErrorKind::Other, std::string(kPreTokenizedDumpFailed)));
  std::string out;
  json::StringSink sink(out);
  json::Writer writer(sink);
  writer.begin_object();
  writer.key("text");
  writer.string_value(value.text);
  writer.key("tokens");
  writer.begin_array();
  for (const Token& token : value.tokens) write_token(writer, token);
  writer.end_array();
  writer.end_object();
  return out;
}

json::Result<PreTokenizedString> read_pre_tokenized_string(json::Reader& reader) {
  PreTokenizedString value;
  auto read = json::read_record(reader, kShape, [&](std::size_t member, json::Reader& r) -> json::Result<void> {
    if (member == 0) return json::read_into(r, value.text);
    value.tokens.clear();
    return json::read_list(r, [&](json::Reader& element) -> json::Result<void> {
      auto token = read_token(element);
      if (!token) return std::unexpected(std::move(token).error());
      value.tokens.push_back(std::move(*token));
      return {};
    });
  });
  if (!read) return std::unexpected(std::move(read).error());
  return value;
}

json::Result<PreTokenizedString> pre_tokenized_string_from_json(std::string_view text) {
  return json::read_document(text, [](json::Reader& reader) { return read_pre_tokenized_string(reader); });
}

IoResult<void> BinarySerializable<PreTokenizedString>::serialize(const PreTokenizedString& value, Write& writer) {
  const std::string json_text = QUARN_TRY(pre_tokenized_string_to_json(value));
  return orvane::serialize(json_text, writer);
}

IoResult<PreTokenizedString> BinarySerializable<PreTokenizedString>::deserialize(ByteReader& reader) {
  const std::string json_text = QUARN_TRY(orvane::deserialize<std::string>(reader));
  auto value = pre_tokenized_string_from_json(json_text);
  if (!value) return std::unexpected(IoError(IoErrorKind::Other, std::string(kPreTokenizedParseFailed)));
  return std::move(*value);
}

}  // namespace orvane
