// "en_stem" against Debian's python3-snowballstemmer (the Snowball English
// stemmer in Python, run with /usr/bin/python3) over the English word list
// of Debian's wamerican, tokens lower-cased first.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/tokenizer/tokenizer_manager.h"
#include "support/python_oracle.h"
#include "tokenizer/token_helpers.h"

namespace orvane {
namespace {

TEST(StemmerOracle, EnStemMatchesSnowballOnTheWordList) {
  std::ifstream file("/usr/share/dict/words", std::ios::binary);
  ASSERT_TRUE(file) << "the word list of Debian's wamerican is missing";
  std::stringstream words;
  words << file.rdbuf();
  const std::string text = words.str();

  const TokenizerManager manager = TokenizerManager::default_manager();
  TextAnalyzer lowered = *manager.get("default");
  TextAnalyzer stemmed = *manager.get("en_stem");
  auto lowered_stream = lowered.token_stream(text);
  const std::vector<std::string> tokens = testing::texts(lowered_stream);
  auto stemmed_stream = stemmed.token_stream(text);
  const std::vector<std::string> stems = testing::texts(stemmed_stream);
  ASSERT_GT(tokens.size(), 100000u);
  ASSERT_EQ(tokens.size(), stems.size());

  std::string input;
  for (const std::string& token : tokens) input += token + "\n";
  const std::string script = R"(
import sys
import snowballstemmer
stemmer = snowballstemmer.stemmer('english')
words = sys.stdin.buffer.read().decode('utf-8').split('\n')[:-1]
sys.stdout.buffer.write(('\n'.join(stemmer.stemWords(words)) + '\n').encode('utf-8'))
)";
  const std::string output = quarn::testing::run_python_code(script, input, "/usr/bin/python3");
  std::istringstream lines(output);
  std::string line;
  std::size_t i = 0, mismatches = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(i, stems.size()) << line;
    if (line != stems[i] && ++mismatches <= 20) ADD_FAILURE() << tokens[i] << ": " << stems[i] << " vs " << line;
    ++i;
  }
  EXPECT_EQ(i, stems.size());
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace orvane
