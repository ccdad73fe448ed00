#include "orvane/indexer/segment_serializer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/thread.h"
#include "directory/temp_folder.h"
#include "index/index_helpers.h"
#include "orvane/schema/binary_value.h"
#include "orvane/store/store_reader.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using index_testing::small_schema;
using quarn::testing_support::error_of;
using testing::TempFolder;

Index new_index(const TempFolder& folder) {
  auto index = Index::create_in_dir(folder.str(), small_schema());
  if (!index) throw std::runtime_error(index.error().to_string());
  return std::move(*index);
}

std::size_t files_with_extension(const TempFolder& folder, std::string_view extension) {
  const auto entries = folder.entries();
  return std::count_if(entries.begin(), entries.end(), [&](const std::string& name) { return name.ends_with(extension); });
}

TEST(SegmentSerializer, EmptySegmentTerminatesEveryFile) {
  TempFolder folder;
  const Index index = new_index(folder);
  const Segment segment = index.new_segment();
  auto serializer = SegmentSerializer::for_segment(segment);
  ASSERT_TRUE(serializer.has_value()) << serializer.error().to_string();
  ASSERT_TRUE(std::move(*serializer).close().has_value());
  for (SegmentFileKind kind : {SegmentFileKind::Store, SegmentFileKind::FastFields, SegmentFileKind::FieldNorms,
                               SegmentFileKind::Terms, SegmentFileKind::Postings, SegmentFileKind::Positions}) {
    SCOPED_TRACE(segment.meta().relative_path(kind));
    auto slice = segment.open_read(kind);
    ASSERT_TRUE(slice.has_value()) << slice.error().to_string();
    if (kind == SegmentFileKind::Store) {
      EXPECT_EQ(slice->num_bytes(), 29u);
      auto reader = StoreReader::open(*slice, 0);
      ASSERT_TRUE(reader.has_value());
      EXPECT_EQ(reader->num_docs(), 0u);
      EXPECT_EQ(reader->decompressor(), Decompressor::Lz4);
    }
  }
  EXPECT_EQ(files_with_extension(folder, ".del"), 0u);
}

TEST(SegmentSerializer, FieldnormsTakenOutAreNotClosedTwice) {
  TempFolder folder;
  const Index index = new_index(folder);
  const Segment segment = index.new_segment();
  auto serializer = SegmentSerializer::for_segment(segment);
  ASSERT_TRUE(serializer.has_value());
  auto fieldnorms = serializer->extract_fieldnorms_serializer();
  ASSERT_TRUE(fieldnorms.has_value());
  EXPECT_FALSE(serializer->extract_fieldnorms_serializer().has_value());
  ASSERT_TRUE(fieldnorms->serialize_field(Field::from_field_id(0), std::vector<std::uint8_t>{3, 4}).has_value());
  ASSERT_TRUE(std::move(*fieldnorms).close().has_value());
  ASSERT_TRUE(std::move(*serializer).close().has_value());
  EXPECT_TRUE(segment.open_read(SegmentFileKind::FieldNorms).has_value());
}

TEST(SegmentSerializer, StoresDocumentsWithTheIndexSettings) {
  TempFolder folder;
  const Index index = new_index(folder);
  const Segment segment = index.new_segment();
  auto serializer = SegmentSerializer::for_segment(segment);
  ASSERT_TRUE(serializer.has_value());
  std::vector<std::vector<std::uint8_t>> model;
  for (std::string_view title : {"first", "", "third"}) {
    CompactDoc doc;
    doc.add_text(Field::from_field_id(0), title);
    doc.add_u64(Field::from_field_id(1), 7);
    ASSERT_TRUE(serializer->store_writer().store(doc, index.schema()).has_value());
    VecWriter out;
    ASSERT_TRUE(serialize_document(index.schema(), doc, out).has_value());
    model.push_back(out.take());
  }
  EXPECT_EQ(serializer->store_writer().compressor(), Compressor::Lz4);
  ASSERT_TRUE(std::move(*serializer).close().has_value());
  auto reader = StoreReader::open(*segment.open_read(SegmentFileKind::Store), 1);
  ASSERT_TRUE(reader.has_value());
  std::vector<std::vector<std::uint8_t>> read;
  auto it = reader->iter_raw(nullptr);
  while (auto item = it.next()) read.emplace_back((*item)->as_slice().begin(), (*item)->as_slice().end());
  EXPECT_EQ(read, model);
}

TEST(SegmentSerializer, CompressorThreadThatCannotStartIsAnIoError) {
  TempFolder folder;
  const Index index = new_index(folder);
  ASSERT_TRUE(index.settings().docstore_compress_dedicated_thread);
  auto& failpoints = quarn::base::process_failpoints();
  failpoints.return_error(quarn::base::kThreadStartFailPoint, "refused", 1);
  auto serializer = SegmentSerializer::for_segment(index.new_segment());
  failpoints.disable(quarn::base::kThreadStartFailPoint);
  EXPECT_EQ(error_of(serializer).kind(), OrvaneError::Kind::IoError);
  EXPECT_NE(error_of(serializer).to_string().find("could not start a thread: refused"), std::string::npos);
}

TEST(SegmentSerializer, ComponentThatCannotBeCreatedIsAnOpenWriteError) {
  // Each component in creation order; those opened before it are dropped
  // unfinished (a running compressor thread included).
  for (SegmentFileKind taken : {SegmentFileKind::Store, SegmentFileKind::FastFields, SegmentFileKind::FieldNorms,
                                SegmentFileKind::Terms, SegmentFileKind::Postings, SegmentFileKind::Positions}) {
    TempFolder folder;
    const Index index = new_index(folder);
    const Segment segment = index.new_segment();
    SCOPED_TRACE(segment.meta().relative_path(taken));
    ASSERT_TRUE(segment.open_write(taken).has_value());
    auto serializer = SegmentSerializer::for_segment(segment);
    EXPECT_EQ(error_of(serializer).kind(), OrvaneError::Kind::OpenWriteError);
  }
}

}  // namespace
}  // namespace orvane
