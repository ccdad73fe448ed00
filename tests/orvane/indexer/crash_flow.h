// The work of the crash tests, shared by the helper program that runs it
// until it is killed and by the test that checks what survived: rounds of
// documents, each followed by a delete by term and a commit.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvane::indexer_testing {

inline constexpr int kCrashRounds = 4;
inline constexpr std::uint64_t kCrashDocsPerRound = 60;
inline constexpr int kCrashWords = 12;

inline std::vector<std::string> crash_words(std::uint64_t seed, std::uint64_t id) {
  std::vector<std::string> words;
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + id * 2654435761u + 1;
  for (int i = 0; i < 4; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    words.push_back("w" + std::to_string((x >> 33) % kCrashWords));
  }
  return words;
}

inline std::string crash_body(std::uint64_t seed, std::uint64_t id) {
  std::string body;
  for (const std::string& word : crash_words(seed, id)) body += word + " ";
  return body;
}

inline std::string crash_delete_term(std::uint64_t seed, int round) {
  return "w" + std::to_string((seed + static_cast<std::uint64_t>(round) * 5) % kCrashWords);
}

// The live ids after each commit: entry r after round r, entry -1 (front)
// before any.
inline std::vector<std::multiset<std::uint64_t>> crash_models(std::uint64_t seed) {
  std::vector<std::multiset<std::uint64_t>> models = {{}};
  std::map<std::uint64_t, std::vector<std::string>> live;
  for (int round = 0; round < kCrashRounds; ++round) {
    for (std::uint64_t i = 0; i < kCrashDocsPerRound; ++i) {
      const std::uint64_t id = round * kCrashDocsPerRound + i;
      live[id] = crash_words(seed, id);
    }
    const std::string word = crash_delete_term(seed, round);
    std::erase_if(live, [&](const auto& doc) {
      for (const std::string& w : doc.second)
        if (w == word) return true;
      return false;
    });
    std::multiset<std::uint64_t> ids;
    for (const auto& [id, words] : live) ids.insert(id);
    models.push_back(ids);
  }
  return models;
}

}  // namespace orvane::indexer_testing
