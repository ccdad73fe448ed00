// The options records of the field types: what the engine builds for a
// field (terms and how much their postings record, field norms, a stored
// copy, a fast column) and which analyzer turns its text into tokens.
//
// Thread-safety: value types.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/common/date_time.h"

namespace orvane {

// How much each posting list records; each value includes the ones before.
enum class IndexRecordOption : std::uint8_t { Basic, WithFreqs, WithFreqsAndPositions };

// The name of a registered analyzer. Equal names compare equal whether the
// text was a fixed default or an owned copy.
class TokenizerName {
 public:
  TokenizerName() : TokenizerName("default") {}
  explicit TokenizerName(std::string name) : name_(std::move(name)) {}
  explicit TokenizerName(std::string_view name) : name_(name) {}
  explicit TokenizerName(const char* name) : name_(name) {}
  std::string_view name() const { return name_; }
  friend bool operator==(const TokenizerName&, const TokenizerName&) = default;

 private:
  std::string name_;
};

struct TextFieldIndexing {
  IndexRecordOption record = IndexRecordOption::Basic;
  bool fieldnorms = true;
  TokenizerName tokenizer;

  TextFieldIndexing set_tokenizer(std::string_view name) &&;
  TextFieldIndexing set_index_option(IndexRecordOption option) &&;
  TextFieldIndexing set_fieldnorms(bool flag) &&;
  friend bool operator==(const TextFieldIndexing&, const TextFieldIndexing&) = default;
};

// The fast option of text and JSON object fields: a plain flag, or enabled
// with an analyzer that normalises the text first.
class FastFieldTextOptions {
 public:
  struct IsEnabled {
    bool flag;
    friend bool operator==(const IsEnabled&, const IsEnabled&) = default;
  };
  struct EnabledWithTokenizer {
    TokenizerName with_tokenizer;
    friend bool operator==(const EnabledWithTokenizer&, const EnabledWithTokenizer&) = default;
  };

  FastFieldTextOptions() = default;
  static FastFieldTextOptions is_enabled(bool flag) { return FastFieldTextOptions(IsEnabled{flag}); }
  static FastFieldTextOptions with_tokenizer(std::string_view name) {
    return FastFieldTextOptions(EnabledWithTokenizer{TokenizerName(name)});
  }

  bool is_enabled() const;
  // The analyzer name of the second form, else none.
  std::optional<std::string_view> tokenizer_name() const;
  const std::variant<IsEnabled, EnabledWithTokenizer>& variant() const { return value_; }
  friend bool operator==(const FastFieldTextOptions&, const FastFieldTextOptions&) = default;

 private:
  explicit FastFieldTextOptions(std::variant<IsEnabled, EnabledWithTokenizer> value) : value_(std::move(value)) {}
  std::variant<IsEnabled, EnabledWithTokenizer> value_{IsEnabled{false}};
};

struct TextOptions {
  std::optional<TextFieldIndexing> indexing = std::nullopt;
  bool stored = false;
  FastFieldTextOptions fast = {};
  bool coerce = false;

  TextOptions set_indexing_options(TextFieldIndexing options) &&;
  TextOptions set_stored() &&;
  TextOptions set_fast(std::optional<std::string_view> tokenizer = std::nullopt) &&;
  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};

// Options of the u64, i64, f64 and bool fields.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;
  friend bool operator==(const NumericOptions&, const NumericOptions&) = default;
};

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DateTimePrecision precision = DateTimePrecision::Seconds;
  friend bool operator==(const DateOptions&, const DateOptions&) = default;
};

struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;
  friend bool operator==(const IpAddrOptions&, const IpAddrOptions&) = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  friend bool operator==(const BytesOptions&, const BytesOptions&) = default;
};

// A facet field is always indexed and fast and never has field norms.
struct FacetOptions {
  bool stored = false;
  friend bool operator==(const FacetOptions&, const FacetOptions&) = default;
};

struct JsonObjectOptions {
  bool stored = false;
  // Present: the object's values are indexed (never with field norms).
  std::optional<TextFieldIndexing> indexing = std::nullopt;
  FastFieldTextOptions fast = {};
  // A dot inside an object key separates path segments.
  bool expand_dots_enabled = false;

  JsonObjectOptions set_indexing_options(TextFieldIndexing options) &&;
  friend bool operator==(const JsonObjectOptions&, const JsonObjectOptions&) = default;
};

}  // namespace orvane
