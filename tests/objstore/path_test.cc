#include "objstore/path.h"

#include <gtest/gtest.h>

namespace quarn::objstore {
namespace {

TEST(Path, AcceptsRelativePathsOfSegments) {
  for (std::string_view text : {"a", "a/b/c", "manifest/00000000000000000001.manifest", "with space/x",
                                "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", "...", ".hidden", "a..b", "a/.b/c.."}) {
    SCOPED_TRACE(text);
    auto path = Path::parse(text);
    ASSERT_TRUE(path.has_value()) << path.error().to_string();
    EXPECT_EQ(path->str(), text);
  }
  EXPECT_TRUE(Path::parse("")->is_root());
}

TEST(Path, RejectsHostileAndMalformedPaths) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"/etc/passwd", "absolute"},
      {"/", "absolute"},
      {"..", "\"..\" segment"},
      {"../x", "\"..\" segment"},
      {"a/../../x", "\"..\" segment"},
      {"a/..", "\"..\" segment"},
      {".", "\".\" segment"},
      {"a/./b", "\".\" segment"},
      {"a//b", "empty segment"},
      {"a/", "empty segment"},
      {std::string_view("a\0b", 3), "control character"},
      {"a\nb", "control character"},
      {"a\x7f", "control character"},
      {"\xff", "not valid UTF-8"},
      {"\xc3", "not valid UTF-8"},
      {"\xc0\xaf", "not valid UTF-8"},          // overlong '/'
      {"\xed\xa0\x80", "not valid UTF-8"},      // surrogate
      {"\xf4\x90\x80\x80", "not valid UTF-8"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto path = Path::parse(c.text);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().kind(), ErrorKind::InvalidPath);
    EXPECT_NE(path.error().message().find(c.message), std::string::npos) << path.error().message();
    // The offending text is shown without raw control bytes.
    for (char ch : path.error().path()) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f);
  }
}

TEST(Path, SegmentsFilenameAndExtension) {
  auto path = *Path::parse("db/manifest/00000000000000000007.old.manifest");
  EXPECT_EQ(path.segments(), (std::vector<std::string_view>{"db", "manifest", "00000000000000000007.old.manifest"}));
  EXPECT_EQ(path.filename(), "00000000000000000007.old.manifest");
  EXPECT_EQ(path.extension(), "manifest");
  EXPECT_EQ(Path::parse("db/file")->extension(), std::nullopt);
  EXPECT_TRUE(Path().segments().empty());
}

TEST(Path, StartsWithComparesWholeSegments) {
  auto path = *Path::parse("a/b/c");
  EXPECT_TRUE(path.starts_with(Path()));
  EXPECT_TRUE(path.starts_with(*Path::parse("a")));
  EXPECT_TRUE(path.starts_with(*Path::parse("a/b")));
  EXPECT_TRUE(path.starts_with(path));
  EXPECT_FALSE(path.starts_with(*Path::parse("a/b/c/d")));
  EXPECT_FALSE(Path::parse("ab/c")->starts_with(*Path::parse("a")));
}

TEST(Path, JoinValidatesTheResult) {
  EXPECT_EQ(Path::parse("db")->join("wal/1.sst")->str(), "db/wal/1.sst");
  EXPECT_EQ(Path().join("x")->str(), "x");
  EXPECT_EQ(Path::parse("db")->join("")->str(), "db");
  EXPECT_FALSE(Path::parse("db")->join("../x").has_value());
  EXPECT_FALSE(Path::parse("db")->join("/x").has_value());
}

TEST(Path, OrdersByBytes) {
  // Unsigned byte order: '/' (0x2f) before '0', and UTF-8 after ASCII.
  EXPECT_LT(*Path::parse("a/b"), *Path::parse("a0"));
  EXPECT_LT(*Path::parse("z"), *Path::parse("\xc3\xbc"));
}

}  // namespace
}  // namespace quarn::objstore
