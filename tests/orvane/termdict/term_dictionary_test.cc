#include "orvane/termdict/term_dictionary.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/error_of.h"

namespace orvane::termdict {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;

ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

TEST(TermInfoCodec, OneTermIsSixBytes) {
  TermInfoValueWriter writer;
  const TermInfo info{{10, 25}, {0, 0}, 3};
  writer.write(info);
  Bytes out;
  writer.serialize_block(out);
  EXPECT_EQ(out, (Bytes{0x81, 0x8A, 0x80, 0x83, 0x8F, 0x80}));
  out.push_back(0x10);  // keys follow
  TermInfoValueReader reader;
  EXPECT_EQ(reader.load(out).value(), 6u);
  ASSERT_EQ(reader.len(), 1u);
  EXPECT_EQ(reader.value_at(0), info);
}

TEST(TermInfoCodec, ThreeTermsStoreOneStart) {
  TermInfoValueWriter writer;
  const std::vector<TermInfo> infos = {{{10, 25}, {0, 0}, 1}, {{25, 40}, {0, 0}, 2}, {{40, 41}, {0, 0}, 1}};
  for (const TermInfo& i : infos) writer.write(i);
  Bytes out;
  writer.serialize_block(out);
  EXPECT_EQ(out, (Bytes{0x83, 0x8A, 0x80, 0x81, 0x8F, 0x80, 0x82, 0x8F, 0x80, 0x81, 0x81, 0x80}));
  TermInfoValueReader reader;
  ASSERT_EQ(reader.load(out).value(), out.size());
  for (std::size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(reader.value_at(i), infos[i]);
}

TEST(TermInfoCodec, DamagedSectionsAreErrors) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"cut vint", {0x81, 0x0A}, "Reach end of buffer while reading VInt"},
           {"count past the bytes", {0xFF, 0x80, 0x80, 0x81, 0x81, 0x81}, "SSTable corruption: more term infos than bytes"},
           {"postings past 2^64",
            {0x82, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0x80, 0x81, 0x82, 0x80, 0x81, 0x82, 0x80},
            "SSTable corruption: term info out of range"},
       }) {
    TermInfoValueReader reader;
    const IoError error = error_of(reader.load(c.bytes));
    EXPECT_EQ(error.kind(), IoErrorKind::InvalidData) << c.name;
    EXPECT_EQ(error.message(), c.message) << c.name;
  }
}

Bytes dictionary_file(const std::map<std::string, TermInfo>& terms) {
  VecWriter sink;
  TermDictionaryBuilder builder(std::make_unique<WriteRef>(sink));
  for (const auto& [key, info] : terms) {
    builder.insert_key(view(key));
    EXPECT_TRUE(builder.insert_value(info));
  }
  EXPECT_TRUE(std::move(builder).finish());
  return sink.take();
}

std::map<std::string, TermInfo> terms_of(const std::vector<std::string>& keys) {
  std::map<std::string, TermInfo> terms;
  for (const std::string& k : keys) terms[k] = {};
  // Postings and positions follow one another, as the serializer writes them.
  std::uint64_t p = 0;
  std::uint64_t q = 100;
  std::uint32_t d = 1;
  for (auto& [k, info] : terms) {
    info = TermInfo{{p, p + k.size()}, {q, q + d % 4}, d};
    p += k.size();
    q += d % 4;
    ++d;
  }
  return terms;
}

TEST(TermDictionary, TypeTagsAndShortFiles) {
  const Bytes file = dictionary_file(terms_of({"a"}));
  EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{2, 0, 0, 0}));
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(error_of(TermDictionary::open(FileSlice(Bytes(n, 2)))).message(), "failed to fill whole buffer");
  }
  Bytes fst = file;
  fst[fst.size() - 4] = 1;
  EXPECT_EQ(error_of(TermDictionary::open(FileSlice(fst))).message(),
            "Unsupported dictionary type, compiled orvane with SSTable, but got Fst");
  Bytes seven = file;
  seven[seven.size() - 4] = 7;
  EXPECT_EQ(error_of(TermDictionary::open(FileSlice(seven))).message(), "Unsupported dictionary type, found 7");
  const TermDictionary empty = TermDictionary::empty();
  EXPECT_EQ(empty.num_terms(), 0u);
  EXPECT_EQ(empty.get(view("a")).value(), std::nullopt);
  EXPECT_FALSE(empty.stream().value().advance().value());
}

TEST(TermDictionary, LooksUpAndStreamsManyTerms) {
  std::vector<std::string> keys;
  for (int i = 0; i < 4000; ++i) keys.push_back(fmt::format("{}{:06}", i % 3 == 0 ? "alpha" : "b", i * 7));
  const auto terms = terms_of(keys);
  const TermDictionary dict = TermDictionary::open(FileSlice(dictionary_file(terms))).value();
  EXPECT_EQ(dict.num_terms(), terms.size());
  ASSERT_TRUE(dict.warm_up_dictionary());
  for (const auto& [k, info] : terms) ASSERT_EQ(dict.get(view(k)).value(), std::optional<TermInfo>(info)) << k;
  EXPECT_EQ(dict.get(view("alpha")).value(), std::nullopt);
  TermStreamer s = dict.stream().value();
  std::uint64_t ord = 0;
  for (const auto& [k, info] : terms) {
    ASSERT_TRUE(s.advance().value());
    EXPECT_EQ(std::string(s.key().begin(), s.key().end()), k);
    EXPECT_EQ(s.value(), info);
    EXPECT_EQ(s.term_ord(), ord++);
  }
  EXPECT_FALSE(s.advance().value());
}

std::vector<std::pair<std::string, std::vector<std::size_t>>> merged(const std::vector<TermDictionary>& dicts) {
  std::vector<TermStreamer> streams;
  for (const TermDictionary& d : dicts) streams.push_back(d.stream().value());
  TermMerger merger(std::move(streams));
  std::vector<std::pair<std::string, std::vector<std::size_t>>> out;
  while (merger.advance().value()) {
    std::vector<std::size_t> segments;
    for (const auto& [ord, info] : merger.matching_segments()) segments.push_back(ord);
    out.emplace_back(std::string(merger.key().begin(), merger.key().end()), segments);
  }
  return out;
}

TEST(TermMerger, YieldsEachTermOnceWithItsSegmentsInOrder) {
  using Out = std::vector<std::pair<std::string, std::vector<std::size_t>>>;
  const auto open = [](const std::vector<std::string>& keys) {
    return TermDictionary::open(FileSlice(dictionary_file(terms_of(keys)))).value();
  };
  EXPECT_EQ(merged({open({"a", "c"}), open({"a", "b"})}), (Out{{"a", {0, 1}}, {"b", {1}}, {"c", {0}}}));
  EXPECT_EQ(merged({open({"x", "y"}), open({"x", "y"})}), (Out{{"x", {0, 1}}, {"y", {0, 1}}}));
  EXPECT_EQ(merged({open({"ab"}), open({"a"}), TermDictionary::empty()}), (Out{{"a", {1}}, {"ab", {0}}}));
}

}  // namespace
}  // namespace orvane::termdict
