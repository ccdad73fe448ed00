#include "orvane/schema/field_options.h"

namespace orvane {

TextFieldIndexing TextFieldIndexing::set_tokenizer(std::string_view name) && {
  tokenizer = TokenizerName(name);
  return std::move(*this);
}

TextFieldIndexing TextFieldIndexing::set_index_option(IndexRecordOption option) && {
  record = option;
  return std::move(*this);
}

TextFieldIndexing TextFieldIndexing::set_fieldnorms(bool flag) && {
  fieldnorms = flag;
  return std::move(*this);
}

bool FastFieldTextOptions::is_enabled() const {
  if (const auto* flag = std::get_if<IsEnabled>(&value_)) return flag->flag;
  return true;
}

std::optional<std::string_view> FastFieldTextOptions::tokenizer_name() const {
  if (const auto* named = std::get_if<EnabledWithTokenizer>(&value_)) return named->with_tokenizer.name();
  return std::nullopt;
}

TextOptions TextOptions::set_indexing_options(TextFieldIndexing options) && {
  indexing = std::move(options);
  return std::move(*this);
}

TextOptions TextOptions::set_stored() && {
  stored = true;
  return std::move(*this);
}

TextOptions TextOptions::set_fast(std::optional<std::string_view> tokenizer) && {
  fast = tokenizer ? FastFieldTextOptions::with_tokenizer(*tokenizer) : FastFieldTextOptions::is_enabled(true);
  return std::move(*this);
}

JsonObjectOptions JsonObjectOptions::set_indexing_options(TextFieldIndexing options) && {
  indexing = std::move(options);
  return std::move(*this);
}

}  // namespace orvane
