#include "orvane/directory/composite_file.h"

#include <gtest/gtest.h>

#include "base/program_fault.h"
#include "directory/ram_directory.h"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
const Field kField0 = Field::from_field_id(0);
const Field kField2 = Field::from_field_id(2);

class CompositeFileTest : public ::testing::Test {
 protected:
  // Writes a composite file with `fill` and returns its payload.
  template <typename F>
  Bytes write(F&& fill) {
    auto writer = directory_.open_write("c.idx");
    EXPECT_TRUE(writer);
    CompositeWrite composite(std::move(*writer));
    fill(composite);
    EXPECT_TRUE(std::move(composite).close());
    return directory_.atomic_read("c.idx").value();
  }

  static Bytes read(const std::optional<FileSlice>& slice) {
    EXPECT_TRUE(slice.has_value());
    if (!slice) return {};
    auto bytes = slice->read_bytes();
    return {bytes->as_slice().begin(), bytes->as_slice().end()};
  }

  testing::RamDirectory directory_;
};

TEST_F(CompositeFileTest, NoSubFilesIsFiveBytes) {
  const Bytes payload = write([](CompositeWrite&) {});
  EXPECT_EQ(payload, (Bytes{0x80, 0x01, 0, 0, 0}));
  auto file = CompositeFile::open(FileSlice(payload));
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->open_read(kField0));
}

TEST_F(CompositeFileTest, TwoFieldsGiveThe22BytePayload) {
  const Bytes payload = write([](CompositeWrite& c) {
    ASSERT_TRUE(c.begin_field(kField0).write_all(Bytes{'A', 'A', 'A'}));
    ASSERT_TRUE(c.begin_field(kField2).write_all(Bytes{'B', 'B'}));
  });
  const Bytes expected = {'A',  'A', 'A', 'B',  'B',  0x82, 0x80, 0x00, 0x00, 0x00, 0x00,
                          0x80, 0x83, 0x02, 0x00, 0x00, 0x00, 0x80, 0x0D, 0x00, 0x00, 0x00};
  EXPECT_EQ(payload, expected);
  auto file = CompositeFile::open(FileSlice(payload));
  ASSERT_TRUE(file);
  EXPECT_EQ(read(file->open_read(kField0)), (Bytes{'A', 'A', 'A'}));
  EXPECT_EQ(read(file->open_read(kField2)), (Bytes{'B', 'B'}));
  EXPECT_FALSE(file->open_read_with_idx(kField0, 1));
}

TEST_F(CompositeFileTest, IndexesAndEmptySubFiles) {
  const Bytes payload = write([](CompositeWrite& c) {
    c.begin_field(kField0);
    ASSERT_TRUE(c.begin_file(kField2, 0).write_all(Bytes{1}));
    ASSERT_TRUE(c.begin_file(kField2, 7).write_all(Bytes{2, 3}));
  });
  auto file = CompositeFile::open(FileSlice(payload));
  ASSERT_TRUE(file);
  EXPECT_TRUE(read(file->open_read(kField0)).empty());
  EXPECT_EQ(read(file->open_read_with_idx(kField2, 0)), Bytes{1});
  EXPECT_EQ(read(file->open_read_with_idx(kField2, 7)), (Bytes{2, 3}));
}

TEST_F(CompositeFileTest, StartingAnAddressTwiceIsAProgramFault) {
  auto writer = directory_.open_write("twice");
  ASSERT_TRUE(writer);
  CompositeWrite composite(std::move(*writer));
  composite.begin_field(kField0);
  EXPECT_THROW(composite.begin_file(kField0, 0), quarn::base::ProgramFault);
}

TEST(CompositeFile, CorruptPayloadsFailWithIoErrors) {
  struct Case {
    const char* name;
    Bytes payload;
    IoErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"under 4 bytes", {0, 0, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"count claims an entry, VInt cut", {0x81, 0x01, 0, 0, 0}, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"count claims an entry, field cut", {0x81, 0x80, 0x00, 0x03, 0, 0, 0}, IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"directory longer than the payload", {0x80, 0x09, 0, 0, 0}, IoErrorKind::InvalidData, ""},
      {"directory length overflowing", {0xFF, 0xFF, 0xFF, 0xFF}, IoErrorKind::InvalidData, ""},
      {"offset past the directory", {'A', 0x81, 0x82, 0, 0, 0, 0, 0x80, 0x07, 0, 0, 0}, IoErrorKind::InvalidData,
       ""},
      {"huge offset delta", {0x82, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0, 0, 0, 0, 0x80,
                             0x81, 0, 0, 0, 0, 0x80, 0x16, 0, 0, 0},
       IoErrorKind::InvalidData, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = CompositeFile::open(FileSlice(c.payload));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(file.error().message(), c.text);
    }
  }
}

TEST(CompositeFile, BytesAfterTheLastEntryAreIgnoredAndLaterDuplicatesWin) {
  // Two entries for field 0 (offsets 0 and 1), then a stray byte.
  const Bytes payload = {'x', 'y', 0x82, 0x80, 0, 0, 0, 0, 0x80, 0x81, 0, 0, 0, 0, 0x80, 0xEE, 0x0E, 0, 0, 0};
  auto file = CompositeFile::open(FileSlice(payload));
  ASSERT_TRUE(file);
  auto slice = file->open_read(Field::from_field_id(0));
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->range(), (ByteRange{1, 2}));
}

}  // namespace
}  // namespace orvane
