// A text value that arrives with its tokens already made by the caller; no
// analyzer runs over it when it is indexed. Nothing ties the tokens to the
// text: offsets, positions and texts are kept and used as given.
//
// JSON form: {"text":"a","tokens":[...token objects...]}, in this order
// without white space; reading also accepts the two values as an array.
// Binary form: the JSON form as a text string (VInt byte length, then the
// UTF-8 bytes).
//
// Thread-safety: a value type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "orvane/common/binary.h"
#include "orvane/tokenizer/token.h"

namespace orvane {

inline constexpr std::string_view kPreTokenizedDumpFailed = "Failed to dump PreTokenizedString to json.";
inline constexpr std::string_view kPreTokenizedParseFailed = "Failed to parse string data as PreTokenizedString.";

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  friend bool operator==(const PreTokenizedString&, const PreTokenizedString&) = default;
};

// The JSON form; fails when a text is not valid UTF-8 (JSON could not hold
// it, so the value would not read back).
IoResult<std::string> pre_tokenized_string_to_json(const PreTokenizedString& value);
quarn::json::Result<PreTokenizedString> read_pre_tokenized_string(quarn::json::Reader& reader);
quarn::json::Result<PreTokenizedString> pre_tokenized_string_from_json(std::string_view text);

template <>
struct BinarySerializable<PreTokenizedString> {
  // Fails with Other "Failed to dump PreTokenizedString to json." when the
  // JSON form cannot be made.
  static IoResult<void> serialize(const PreTokenizedString& value, Write& writer);
  // Errors of the text string pass through; a text that is not the JSON
  // form fails with Other "Failed to parse string data as
  // PreTokenizedString.".
  static IoResult<PreTokenizedString> deserialize(ByteReader& reader);
};

}  // namespace orvane
