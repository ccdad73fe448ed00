#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/postings/postings_writer.h"
#include "orvane/termdict/term_dictionary.h"
#include "postings/log_capture.h"
#include "postings/segment_fixture.h"
#include "schema/schema_helpers.h"

namespace orvane {
namespace {

using postings_testing::LogCapture;
using postings_testing::SegmentBuilder;
using postings_testing::stream_of;
using postings_testing::tokens_of;
using schema_testing::fault_text;
using schema_testing::hex;

// Collects what a recorder replays.
struct ReplaySink {
  std::vector<std::string> docs;
  void write_doc(std::uint32_t doc, std::uint32_t tf, std::span<const std::uint32_t> deltas) {
    std::string text = fmt::format("({}, {}", doc, tf);
    for (std::uint32_t d : deltas) text += fmt::format(" {}", d);
    docs.push_back(text + ")");
  }
};

ByteView bytes(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

struct Occurrence {
  std::uint32_t doc;
  std::uint32_t position;
};

// Subscribes the occurrences of one term and returns its arena list and
// its replay.
template <typename Recorder>
std::pair<std::string, std::vector<std::string>> record(const std::vector<Occurrence>& occurrences) {
  IndexingContext context;
  SpecializedPostingsWriter<Recorder> writer;
  const std::string term = "\x00\x00\x00\x01t";
  for (const Occurrence& o : occurrences) writer.subscribe(o.doc, o.position, bytes(term), context);
  const std::optional<Recorder> recorder = context.term_index.get<Recorder>(bytes(term), context.arena);
  EXPECT_TRUE(recorder);
  std::vector<std::uint8_t> list;
  ExpUnrolledLinkedList(recorder->stack).read_to_end(context.arena, list);
  ReplaySink sink;
  BufferLender lender;
  recorder->serialize(context.arena, sink, lender);
  EXPECT_EQ(writer.total_num_tokens(), occurrences.size());
  return {hex(list), sink.docs};
}

TEST(Recorders, ListsAndReplays) {
  struct Case {
    std::string name;
    std::function<std::pair<std::string, std::vector<std::string>>()> run;
    std::string list;
    std::vector<std::string> replay;
  };
  const std::vector<Case> cases = {
      {"frequencies: doc 3 twice, doc 7 once; the last frequency comes from the recorder",
       [] { return record<TermFrequencyRecorder>({{3, 0}, {3, 4}, {7, 1}}); }, "838284", {"(3, 2)", "(7, 1)"}},
      {"positions 0 and 5 of doc 2, position 1 of doc 4",
       [] { return record<TfAndPositionRecorder>({{2, 0}, {2, 5}, {4, 1}}); }, "828186808282",
       {"(2, 2 0 5)", "(4, 1 1)"}},
      {"documents only: repeats in a document are counted but not listed",
       [] { return record<DocIdRecorder>({{3, 0}, {3, 1}, {3, 2}, {7, 0}}); }, "8384", {"(3, 0)", "(7, 0)"}},
      {"a first document 0", [] { return record<TermFrequencyRecorder>({{0, 0}}); }, "80", {"(0, 1)"}},
      {"deltas above one byte", [] { return record<DocIdRecorder>({{300, 0}, {301, 0}}); }, "2c8281", {"(300, 0)", "(301, 0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [list, replay] = c.run();
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(replay, c.replay);
  }
}

TEST(Recorders, LongListsSpanArenaBlocks) {
  // 5,000 documents need many list blocks; the replay must see them all.
  std::vector<Occurrence> occurrences;
  for (std::uint32_t doc = 0; doc < 5000; ++doc) {
    occurrences.push_back({doc * 3, doc % 7});
    if (doc % 2 == 0) occurrences.push_back({doc * 3, doc % 7 + 10});
  }
  const auto [list, replay] = record<TfAndPositionRecorder>(occurrences);
  ASSERT_EQ(replay.size(), 5000u);
  EXPECT_EQ(replay[0], "(0, 2 0 10)");
  EXPECT_EQ(replay[1], "(3, 1 1)");
  EXPECT_EQ(replay[4999], fmt::format("({}, 1 {})", 4999 * 3, 4999 % 7));
}

struct IndexedText {
  std::vector<std::string> replay;  // of the term "a"... by term
  IndexingPosition position;
};

// Indexes the values (each a token list) of one position field in doc 0 and
// replays every term.
IndexedText index_values(const std::vector<std::vector<Token>>& values, const std::vector<std::string>& terms) {
  IndexingContext context;
  SpecializedPostingsWriter<TfAndPositionRecorder> writer;
  IndexingTerm buffer;
  buffer.clear_with_field(Field::from_field_id(2));
  IndexedText out;
  for (const auto& value : values) {
    PreTokenizedStream stream = stream_of(value);
    writer.index_text(0, stream, buffer, context, out.position);
    EXPECT_EQ(buffer.value_bytes().size(), 0u);
  }
  for (const std::string& term : terms) {
    const std::string key = std::string("\x00\x00\x00\x02", 4) + term;
    const auto recorder = context.term_index.get<TfAndPositionRecorder>(bytes(key), context.arena);
    if (!recorder) {
      out.replay.push_back(term.substr(0, 8) + ": absent");
      continue;
    }
    ReplaySink sink;
    BufferLender lender;
    recorder->serialize(context.arena, sink, lender);
    out.replay.push_back(term.substr(0, 8) + ": " + sink.docs.at(0));
  }
  EXPECT_EQ(writer.total_num_tokens(), out.position.num_tokens);
  return out;
}

TEST(PostingsWriter, IndexTextPositions) {
  Token long_pair;
  long_pair.position = 0;
  long_pair.position_length = 2;
  long_pair.text = "ny";
  struct Case {
    std::string name;
    std::vector<std::vector<Token>> values;
    std::vector<std::string> terms;
    std::vector<std::string> replay;
    std::uint32_t end_position;
    std::uint32_t num_tokens;
  };
  const std::vector<Case> cases = {
      {"two values: positions 0, 1 and then 3", {tokens_of({"a", "b"}), tokens_of({"a"})}, {"a", "b"},
       {"a: (0, 2 0 3)", "b: (0, 1 1)"}, 5, 3},
      {"position length 2 moves the end past the token by 2", {{long_pair}, tokens_of({"x"})}, {"ny", "x"},
       {"ny: (0, 1 0)", "x: (0, 1 3)"}, 5, 2},
      {"an empty value still leaves a gap", {{}, tokens_of({"a"})}, {"a"}, {"a: (0, 1 1)"}, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IndexedText out = index_values(c.values, c.terms);
    EXPECT_EQ(out.replay, c.replay);
    EXPECT_EQ(out.position.end_position, c.end_position);
    EXPECT_EQ(out.position.num_tokens, c.num_tokens);
  }
}

TEST(PostingsWriter, TokensLongerThanTheLimitAreDroppedWithAWarning) {
  const std::string fits(65530, 'a');
  const std::string too_long(65531, 'b');
  LogCapture log;
  const IndexedText out = index_values({tokens_of({fits, too_long, "c"})}, {fits, too_long, "c"});
  EXPECT_EQ(out.replay, (std::vector<std::string>{"aaaaaaaa: (0, 1 0)", "bbbbbbbb: absent", "c: (0, 1 2)"}));
  EXPECT_EQ(out.position.num_tokens, 2u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning A token exceeding MAX_TOKEN_LEN (65531>65530) was dropped. Search for "
                             "MAX_TOKEN_LEN in the documentation for more information."});
}

TEST(PostingsWriter, TotalNumTokensCountsEveryOccurrence) {
  IndexingContext context;
  const std::string term = "\x00\x00\x00\x00t";
  SpecializedPostingsWriter<DocIdRecorder> ids;
  for (int i = 0; i < 3; ++i) ids.subscribe(0, 0, bytes(term), context);
  EXPECT_EQ(ids.total_num_tokens(), 3u);

  JsonPostingsWriter<TermFrequencyRecorder> json;
  IndexingTerm buffer;
  buffer.clear_with_field(Field::from_field_id(1));
  buffer.append_path_id(0);
  buffer.append_type_code(Type::Str);
  PreTokenizedStream stream = stream_of(tokens_of({"x", "y"}));
  IndexingPosition position;
  json.index_text(0, stream, buffer, context, position);
  buffer.truncate_value_bytes(4);
  buffer.append_type_and_fast_value(std::uint64_t{5});
  json.subscribe(0, 0, buffer.serialized_term(), context);
  EXPECT_EQ(json.total_num_tokens(), 3u);
}

TEST(PostingsWriter, WriterByFieldTypeAndRecordOption) {
  const auto text = [](std::optional<IndexRecordOption> record) {
    TextOptions options;
    if (record) options = std::move(options).set_indexing_options(TextFieldIndexing{}.set_index_option(*record));
    return FieldEntry("f", FieldType::str(options));
  };
  const auto json = [](std::optional<IndexRecordOption> record) {
    JsonObjectOptions options;
    if (record) options = std::move(options).set_indexing_options(TextFieldIndexing{}.set_index_option(*record));
    return FieldEntry("f", FieldType::json_object(options));
  };
  using R = IndexRecordOption;
  struct Case {
    FieldEntry entry;
    std::function<bool(PostingsWriter*)> is_expected;
  };
  const auto is = []<typename W>(W*) { return [](PostingsWriter* w) { return dynamic_cast<W*>(w) != nullptr; }; };
  const std::vector<Case> cases = {
      {text(R::Basic), is((SpecializedPostingsWriter<DocIdRecorder>*)nullptr)},
      {text(R::WithFreqs), is((SpecializedPostingsWriter<TermFrequencyRecorder>*)nullptr)},
      {text(R::WithFreqsAndPositions), is((SpecializedPostingsWriter<TfAndPositionRecorder>*)nullptr)},
      {text(std::nullopt), is((SpecializedPostingsWriter<DocIdRecorder>*)nullptr)},
      {json(std::nullopt), is((JsonPostingsWriter<DocIdRecorder>*)nullptr)},
      {json(R::Basic), is((JsonPostingsWriter<DocIdRecorder>*)nullptr)},
      {json(R::WithFreqs), is((JsonPostingsWriter<TermFrequencyRecorder>*)nullptr)},
      {json(R::WithFreqsAndPositions), is((JsonPostingsWriter<TfAndPositionRecorder>*)nullptr)},
      {FieldEntry::new_u64("n", {.indexed = true}), is((SpecializedPostingsWriter<DocIdRecorder>*)nullptr)},
      {FieldEntry("d", FieldType::date({})), is((SpecializedPostingsWriter<DocIdRecorder>*)nullptr)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto writer = posting_writer_from_field_entry(cases[i].entry);
    EXPECT_TRUE(cases[i].is_expected(writer.get()));
  }
}

// The keys of a field's term dictionary in stored order, as text with
// control bytes shown as \xNN, with each term's document frequency.
std::vector<std::string> dictionary_keys(const Segment& segment, Field field) {
  auto file = segment.open_read(SegmentFileKind::Terms);
  EXPECT_TRUE(file);
  auto composite = CompositeFile::open(*file);
  EXPECT_TRUE(composite);
  auto slice = composite->open_read(field);
  if (!slice) return {"no sub-file"};
  auto dictionary = termdict::TermDictionary::open(*slice);
  EXPECT_TRUE(dictionary);
  auto stream = dictionary->stream();
  EXPECT_TRUE(stream);
  std::vector<std::string> keys;
  while (stream->advance().value_or(false)) {
    std::string text;
    for (std::uint8_t b : stream->key()) text += (b >= 0x20 && b < 0x7f) ? std::string(1, b) : fmt::format("\\x{:02x}", b);
    keys.push_back(fmt::format("{} df={}", text, stream->value().doc_freq));
  }
  return keys;
}

TEST(SerializePostings, TermsInFieldPathAndByteOrder) {
  SchemaBuilder builder;
  const Field json = builder.add_field(FieldEntry(
      "j", FieldType::json_object(JsonObjectOptions{}.set_indexing_options(
               TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs)))));
  const Field body = builder.add_text_field(
      "body", TextOptions{}.set_indexing_options(
                  TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqsAndPositions)));
  const Field unused = builder.add_text_field(
      "unused", TextOptions{}.set_indexing_options(TextFieldIndexing{}));
  const Schema schema = std::move(builder).build();
  SegmentBuilder segment_builder(schema);
  // First seen in reverse order.
  segment_builder.add_words(0, body, {"zeta", "beta", "alpha"});
  segment_builder.add_json_u64(0, json, "z", 9);
  segment_builder.add_json_words(0, json, "z", {"word"});
  segment_builder.add_json_words(1, json, std::string("a\0b", 3), {"x", "x"});
  segment_builder.add_json_words(1, json, "a", {"y"});
  segment_builder.add_words(1, body, {"al"});
  const Segment segment = segment_builder.finish(2);

  EXPECT_EQ(dictionary_keys(segment, body),
            (std::vector<std::string>{"al df=1", "alpha df=1", "beta df=1", "zeta df=1"}));
  EXPECT_EQ(dictionary_keys(segment, json),
            (std::vector<std::string>{"a\\x00sy df=1", "a0b\\x00sx df=1",
                                      "z\\x00sword df=1", "z\\x00u\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x09 df=1"}));
  EXPECT_EQ(dictionary_keys(segment, unused), std::vector<std::string>{"no sub-file"});
}

TEST(SerializePostings, AnUnknownJsonTypeCodeStops) {
  SchemaBuilder builder;
  const Field json = builder.add_field(FieldEntry("j", FieldType::json_object(JsonObjectOptions{}.set_indexing_options(
                                                             TextFieldIndexing{}))));
  SegmentBuilder segment_builder(std::move(builder).build());
  IndexingTerm term;
  term.clear_with_field(json);
  term.append_path_id(segment_builder.context().path_to_unordered_id.get_or_allocate_unordered_id("p"));
  term.append_bytes(bytes("?x"));
  segment_builder.writers().get_for_field(json).subscribe(0, 0, term.serialized_term(), segment_builder.context());
  EXPECT_EQ(fault_text([&] { (void)segment_builder.finish(1); }), "Invalid type code in JSON term");
}

}  // namespace
}  // namespace orvane
