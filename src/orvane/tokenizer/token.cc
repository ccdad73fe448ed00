#include "orvane/tokenizer/token.h"

#include "json/read.h"

namespace orvane {

namespace json = quarn::json;

void write_token(json::Writer<json::StringSink>& writer, const Token& token) {
  writer.begin_object();
  writer.key("offset_from");
  writer.integer_value(token.offset_from);
  writer.key("offset_to");
  writer.integer_value(token.offset_to);
  writer.key("position");
  writer.integer_value(token.position);
  writer.key("text");
  writer.string_value(token.text);
  writer.key("position_length");
  writer.integer_value(token.position_length);
  writer.end_object();
}

std::string token_to_json(const Token& token) {
  std::string out;
  json::StringSink sink(out);
  json::Writer writer(sink);
  write_token(writer, token);
  return out;
}

namespace {
constexpr json::Member kTokenMembers[] = {
    {"offset_from"}, {"offset_to"}, {"position"}, {"text"}, {"position_length"}};
constexpr json::RecordShape kTokenShape{"struct Token", kTokenMembers};
}  // namespace

json::Result<Token> read_token(json::Reader& reader) {
  Token token;
  auto read = json::read_fields(reader, kTokenShape, token.offset_from, token.offset_to, token.position, token.text,
                                token.position_length);
  if (!read) return std::unexpected(std::move(read).error());
  return token;
}

json::Result<Token> token_from_json(std::string_view text) {
  return json::read_document(text, [](json::Reader& reader) { return read_token(reader); });
}

}  // namespace orvane
