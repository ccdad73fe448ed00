#include "orvane/tokenizer/stemmer.h"

#include <libstemmer.h>

#include <limits>

#include "base/program_fault.h"

namespace orvane {

std::string_view snowball_name(Language language) {
  switch (language) {
    case Language::Arabic: return "arabic";
    case Language::Danish: return "danish";
    case Language::Dutch: return "dutch";
    case Language::English: return "english";
    case Language::Finnish: return "finnish";
    case Language::French: return "french";
    case Language::German: return "german";
    case Language::Greek: return "greek";
    case Language::Hungarian: return "hungarian";
    case Language::Italian: return "italian";
    case Language::Norwegian: return "norwegian";
    case Language::Portuguese: return "portuguese";
    case Language::Romanian: return "romanian";
    case Language::Russian: return "russian";
    case Language::Spanish: return "spanish";
    case Language::Swedish: return "swedish";
    case Language::Tamil: return "tamil";
    case Language::Turkish: return "turkish";
  }
  quarn::base::program_fault("unknown stemming language");
}

SnowballStemmer::SnowballStemmer(Language language)
    : stemmer_(sb_stemmer_new(snowball_name(language).data(), "UTF_8")) {
  // Every language of the enumeration is built into libstemmer, so only a
  // failed allocation leaves no stemmer.
  if (stemmer_ == nullptr) quarn::base::program_fault("cannot create the Snowball stemmer");
}

SnowballStemmer::~SnowballStemmer() {
  if (stemmer_ != nullptr) sb_stemmer_delete(stemmer_);
}

void SnowballStemmer::stem(std::string& text) {
  // Snowball lengths are ints; a token that long is left as it is.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
  const sb_symbol* stem =
      sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(text.data()), static_cast<int>(text.size()));
  if (stem == nullptr) quarn::base::program_fault("the Snowball stemmer ran out of memory");
  text.assign(reinterpret_cast<const char*>(stem), static_cast<std::size_t>(sb_stemmer_length(stemmer_)));
}

}  // namespace orvane
