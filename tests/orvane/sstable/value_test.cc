#include "orvane/sstable/value.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/program_fault.h"
#include "support/error_of.h"
#include "orvane/sstable/delta.h"

namespace orvane::sstable {
namespace {

using quarn::testing_support::error_of;
using Bytes = std::vector<std::uint8_t>;

TEST(RangeValues, EncodeOffsetsAsDeltas) {
  struct Case {
    std::vector<ByteRange> ranges;
    Bytes section;
  };
  for (const Case& c : std::vector<Case>{{{{100, 250}}, {0x02, 0x64, 0x96, 0x01}},
                                         {{{0, 10}, {10, 10}, {10, 30}}, {0x04, 0x00, 0x0A, 0x00, 0x14}}}) {
    RangeValueWriter writer;
    for (const ByteRange& r : c.ranges) writer.write(r);
    Bytes out;
    writer.serialize_block(out);
    EXPECT_EQ(out, c.section);
    out.push_back(0xEE);  // the key section follows
    RangeValueReader reader;
    EXPECT_EQ(reader.load(out).value(), c.section.size());
    ASSERT_EQ(reader.len(), c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) EXPECT_EQ(reader.value_at(i), c.ranges[i]);
  }
}

TEST(RangeValues, AGapWithinABlockStopsButAFlushStartsAfresh) {
  RangeValueWriter writer;
  writer.write({0, 10});
  EXPECT_THROW(writer.write({11, 12}), quarn::base::ProgramFault);
  writer.clear();
  writer.write({11, 12});
  Bytes out;
  writer.serialize_block(out);
  EXPECT_EQ(out, (Bytes{0x02, 0x0B, 0x01}));
}

TEST(BlockAddrValues, ReadEntriesWithRunningStartsAndOrdinals) {
  IndexValueReader reader;
  Bytes section = {0x02, 0x05, 0x0A, 0x00, 0x0C, 0x03};
  EXPECT_EQ(reader.load(section).value(), 6u);
  ASSERT_EQ(reader.len(), 2u);
  EXPECT_EQ(reader.value_at(0), (BlockAddr{{5, 15}, 0}));
  EXPECT_EQ(reader.value_at(1), (BlockAddr{{15, 27}, 3}));
  EXPECT_EQ(reader.load({}).value(), 0u);
  EXPECT_EQ(reader.len(), 0u);
}

TEST(ValueReaders, CountsBeyondTheBytesAndOverflowingSumsAreCorruption) {
  RangeValueReader ranges;
  EXPECT_EQ(error_of(ranges.load(Bytes{0x7F, 0x00})).kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(error_of(ranges.load(Bytes{0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x00}))
                .kind(),
            IoErrorKind::InvalidData);
  IndexValueReader addrs;
  EXPECT_EQ(error_of(addrs.load(Bytes{0x05, 0x00, 0x01, 0x01})).kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(error_of(addrs.load(Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x00}))
                .kind(),
            IoErrorKind::InvalidData);
}

TEST(VoidValues, AddNoBytes) {
  VoidValueWriter writer;
  writer.write({});
  Bytes out;
  writer.serialize_block(out);
  EXPECT_TRUE(out.empty());
  VoidValueReader reader;
  EXPECT_EQ(reader.load(Bytes{1, 2}).value(), 0u);
}

}  // namespace
}  // namespace orvane::sstable
