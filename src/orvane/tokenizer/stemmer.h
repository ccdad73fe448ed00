// The stemming filter over the Snowball stemmers (Debian's libstemmer).
// Every stream creates its own stemmer, since a Snowball stemmer keeps state
// between calls and may not be shared; the stem is copied into the token's
// text because the stemmer's buffer lives only until its next call.
//
// Thread-safety: thread-compatible; copies are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/tokenizer/token_stream.h"

struct sb_stemmer;

namespace orvane {

enum class Language : std::uint8_t {
  Arabic, Danish, Dutch, English, Finnish, French, German, Greek, Hungarian,
  Italian, Norwegian, Portuguese, Romanian, Russian, Spanish, Swedish, Tamil, Turkish,
};

// The Snowball algorithm's name: "english", ...
std::string_view snowball_name(Language language);

// One Snowball stemmer for one language.
class SnowballStemmer {
 public:
  explicit SnowballStemmer(Language language);
  ~SnowballStemmer();
  SnowballStemmer(SnowballStemmer&& other) noexcept : stemmer_(std::exchange(other.stemmer_, nullptr)) {}
  SnowballStemmer& operator=(SnowballStemmer&& other) noexcept {
    std::swap(stemmer_, other.stemmer_);
    return *this;
  }

  // Replaces `text` (UTF-8) by its stem.
  void stem(std::string& text);

 private:
  ::sb_stemmer* stemmer_;
};

template <typename Inner>
class StemmerTokenStream final : public TokenStream {
 public:
  StemmerTokenStream(Language language, Inner inner) : inner_(std::move(inner)), stemmer_(language) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    stemmer_.stem(inner_.token_mut().text);
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  Inner inner_;
  SnowballStemmer stemmer_;
};

template <Tokenizer T>
class StemmerFilter {
 public:
  StemmerFilter(Language language, T inner) : language_(language), inner_(std::move(inner)) {}

  StemmerTokenStream<TokenStreamOf<T>> token_stream(std::string_view text) {
    return StemmerTokenStream<TokenStreamOf<T>>(language_, inner_.token_stream(text));
  }

 private:
  Language language_;
  T inner_;
};

// The filter value: Stemmer(Language::English).transform(tokenizer).
class Stemmer {
 public:
  explicit Stemmer(Language language) : language_(language) {}
  Language language() const { return language_; }

  template <Tokenizer T>
  StemmerFilter<T> transform(T tokenizer) const {
    return StemmerFilter<T>(language_, std::move(tokenizer));
  }

 private:
  Language language_;
};

}  // namespace orvane
