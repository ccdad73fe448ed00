#include "objstore/s3_xml.h"

#include <gtest/gtest.h>

namespace quarn::objstore::s3 {
namespace {

using namespace std::chrono;
using base::SystemTime;

TEST(S3Xml, ReadsAListingPage) {
  auto page = parse_list_page(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>bucket</Name><Prefix>db/</Prefix><KeyCount>2</KeyCount><MaxKeys>1000</MaxKeys>
  <IsTruncated>true</IsTruncated>
  <Contents><Key>db/a &amp; b</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>
    <ETag>&quot;fba9dede5f27731c9771645a39863328&quot;</ETag><Size>434234</Size><StorageClass>STANDARD</StorageClass></Contents>
  <Contents><Key>db/c</Key><LastModified>2024-02-29T23:59:59Z</LastModified><Size>0</Size></Contents>
  <CommonPrefixes><Prefix>db/wal/</Prefix></CommonPrefixes>
  <NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>
</ListBucketResult>)");
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->objects.size(), 2u);
  EXPECT_EQ(page->objects[0].key, "db/a & b");
  EXPECT_EQ(page->objects[0].size, 434234u);
  EXPECT_EQ(page->objects[0].e_tag, "\"fba9dede5f27731c9771645a39863328\"");
  EXPECT_EQ(page->objects[0].last_modified, base::SystemTime(sys_days(2009y / October / 12) + 17h + 50min + 30s));
  EXPECT_EQ(page->objects[1].e_tag, std::nullopt);
  EXPECT_EQ(page->common_prefixes, std::vector<std::string>{"db/wal/"});
  EXPECT_TRUE(page->is_truncated);
  EXPECT_EQ(page->next_continuation_token, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");
}

TEST(S3Xml, KeepsKeysOfSpacesOnly) {
  auto page = parse_list_page(
      "<ListBucketResult>\n  <Contents><Key> </Key><Size>1</Size>"
      "<LastModified>2020-01-01T00:00:00Z</LastModified></Contents>\n"
      "  <CommonPrefixes><Prefix>  /</Prefix></CommonPrefixes>\n</ListBucketResult>");
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->objects.size(), 1u);
  EXPECT_EQ(page->objects[0].key, " ");
  EXPECT_EQ(page->common_prefixes, std::vector<std::string>{"  /"});
}

TEST(S3Xml, RejectsBrokenListings) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"not XML", "<ListBucketResult><Contents>"},
      {"empty", ""},
      {"other document", "<Error><Code>InternalError</Code></Error>"},
      {"size not a number", "<ListBucketResult><Contents><Key>k</Key><Size>-1</Size>"
                            "<LastModified>2009-10-12T17:50:30.000Z</LastModified></Contents></ListBucketResult>"},
      {"size overflows", "<ListBucketResult><Contents><Key>k</Key><Size>18446744073709551616</Size>"
                         "<LastModified>2009-10-12T17:50:30.000Z</LastModified></Contents></ListBucketResult>"},
      {"no key", "<ListBucketResult><Contents><Size>1</Size></Contents></ListBucketResult>"},
      {"bad time", "<ListBucketResult><Contents><Key>k</Key><Size>1</Size>"
                   "<LastModified>2009-13-12T17:50:30.000Z</LastModified></Contents></ListBucketResult>"},
      {"truncated without token", "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"},
      {"odd truncation flag", "<ListBucketResult><IsTruncated>maybe</IsTruncated></ListBucketResult>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_list_page(c.body).has_value());
  }
}

TEST(S3Xml, ReadsErrorAndUploadDocuments) {
  auto error = parse_error_document(
      "<Error><Code>NoSuchKey</Code><Message>The resource you requested does not exist</Message>"
      "<Resource>/mybucket/myfoto.jpg</Resource></Error>");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, "NoSuchKey");
  EXPECT_EQ(error->message, "The resource you requested does not exist");
  EXPECT_FALSE(parse_error_document("<html>bad gateway</html>").has_value());
  EXPECT_FALSE(parse_error_document("\x01\x02").has_value());

  EXPECT_EQ(parse_upload_id("<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key>"
                            "<UploadId>VXBsb2FkIElE</UploadId></InitiateMultipartUploadResult>"),
            "VXBsb2FkIElE");
  EXPECT_FALSE(parse_upload_id("<InitiateMultipartUploadResult/>").has_value());

  EXPECT_EQ(*parse_complete_result("<CompleteMultipartUploadResult><ETag>\"3858f62230ac3c915f300c664312c11f-9\"</ETag>"
                                   "</CompleteMultipartUploadResult>"),
            "\"3858f62230ac3c915f300c664312c11f-9\"");
  // A completion can fail after its 200 status: the body is then an error.
  auto failed = parse_complete_result("<Error><Code>InternalError</Code><Message>retry</Message></Error>");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "InternalError: retry");
}

TEST(S3Xml, ReadsTimes) {
  EXPECT_EQ(*parse_iso8601("2009-10-12T17:50:30.5Z"),
            base::SystemTime(sys_days(2009y / October / 12) + 17h + 50min + 30s + 500ms));
  EXPECT_EQ(*parse_http_date("Wed, 21 Oct 2015 07:28:00 GMT"),
            base::SystemTime(sys_days(2015y / October / 21) + 7h + 28min));
  for (const char* bad : {"", "2009-10-12", "2009-10-12T17:50:30", "2009-02-30T00:00:00Z", "2009-10-12T25:00:00Z",
                          "2009-10-12T17:50:30.Z", "2009-10-12T17:50:30.1234567890Z", "x009-10-12T17:50:30Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_iso8601(bad).has_value());
  }
  for (const char* bad : {"", "Wed, 21 Foo 2015 07:28:00 GMT", "Wed, 32 Oct 2015 07:28:00 GMT",
                          "Wed, 21 Oct 2015 07:28:00 UTC", "Wed 21 Oct 2015 07:28:00 GMT"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_http_date(bad).has_value());
  }
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_u64("+1"), std::nullopt);
}

// A time point counts signed 64-bit nanoseconds from 1970: it holds
// 1677-09-21T00:12:43.145224192Z up to 2262-04-11T23:47:16.854775807Z.
// Dates outside are refused, never wrapped.
TEST(S3Xml, RefusesTimesOutsideTheTimePointRange) {
  const SystemTime kFirst = SystemTime(nanoseconds(INT64_MIN));
  const SystemTime kLast = SystemTime(nanoseconds(INT64_MAX));
  struct Case {
    const char* text;
    bool http;  // else ISO 8601
    std::optional<SystemTime> expected;
  };
  const Case cases[] = {
      {"Mon, 01 Jan 0001 00:00:00 GMT", true, std::nullopt},
      {"Mon, 01 Jan 2300 00:00:00 GMT", true, std::nullopt},
      {"Thu, 01 Jan 4015 00:00:00 GMT", true, std::nullopt},
      {"Mon, 20 Sep 1677 23:59:59 GMT", true, std::nullopt},
      {"Tue, 21 Sep 1677 00:12:43 GMT", true, std::nullopt},
      {"Tue, 21 Sep 1677 00:12:44 GMT", true, SystemTime(sys_days(1677y / September / 21) + 12min + 44s)},
      {"Fri, 11 Apr 2262 23:47:16 GMT", true, SystemTime(sys_days(2262y / April / 11) + 23h + 47min + 16s)},
      {"Fri, 11 Apr 2262 23:47:17 GMT", true, std::nullopt},
      {"Sat, 12 Apr 2262 00:00:00 GMT", true, std::nullopt},
      {"0001-01-01T00:00:00Z", false, std::nullopt},
      {"2300-01-01T00:00:00.000Z", false, std::nullopt},
      {"4015-01-01T00:00:00Z", false, std::nullopt},
      {"1677-09-21T00:12:43.145224191Z", false, std::nullopt},
      {"1677-09-21T00:12:43.145224192Z", false, kFirst},
      {"2262-04-11T23:47:16.854775807Z", false, kLast},
      {"2262-04-11T23:47:16.854775808Z", false, std::nullopt},
      {"2262-04-11T23:47:17Z", false, std::nullopt},
      {"9999-12-31T23:59:60.999999999Z", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = c.http ? parse_http_date(c.text) : parse_iso8601(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, *c.expected);
    } else {
      ASSERT_FALSE(parsed.has_value()) << parsed->time_since_epoch().count();
      EXPECT_NE(parsed.error().find("outside the range of time points"), std::string::npos) << parsed.error();
    }
  }
}

}  // namespace
}  // namespace quarn::objstore::s3
