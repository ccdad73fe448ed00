// Multipart uploads on a moto server leave no stored parts behind: S3 keeps
// the parts of an upload, invisible to listings, until it is completed or
// aborted. boto3 is the witness of what is left.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "moto_server.h"
#include "objstore/s3_store.h"

namespace quarn::objstore {
namespace {

using base::Bytes;

constexpr std::size_t kMiB = 1024 * 1024;

Bytes filled(std::size_t size, char c) { return Bytes::from_string(std::string(size, c)); }

TEST(S3Upload, NothingIsLeftOfAnUploadThatDidNotComplete) {
  struct Case {
    const char* name;
    // Works on the upload before it is dropped.
    std::function<void(MultipartUpload&)> steps;
    // The parts stored just before the drop; none: no upload is left then.
    std::optional<std::size_t> parts_before_drop;
  };
  const Case cases[] = {
      {"dropped without parts", [](MultipartUpload&) {}, 0},
      {"dropped after a part",
       [](MultipartUpload& upload) { ASSERT_TRUE(upload.put_part(filled(5 * kMiB, 'a')).has_value()); }, 1},
      {"dropped after a failed completion",
       [](MultipartUpload& upload) {
         // A first part below 5 MiB makes S3 refuse the completion.
         ASSERT_TRUE(upload.put_part(filled(1024, 'a')).has_value());
         ASSERT_TRUE(upload.put_part(filled(1024, 'b')).has_value());
         auto completed = upload.complete();
         ASSERT_FALSE(completed.has_value());
         EXPECT_NE(completed.error().message().find("EntityTooSmall"), std::string::npos)
             << completed.error().to_string();
       },
       2},
      {"aborted, then dropped",
       [](MultipartUpload& upload) {
         ASSERT_TRUE(upload.put_part(filled(1024, 'a')).has_value());
         auto aborted = upload.abort();
         ASSERT_TRUE(aborted.has_value()) << aborted.error().to_string();
       },
       std::nullopt},
  };
  auto& moto = testing::MotoServer::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bucket = moto.create_bucket();
    auto store = moto.store_for(bucket);
    const Path path = *Path::parse("db/compacted/table.sst");
    {
      auto upload = store->put_multipart(path, {});
      ASSERT_TRUE(upload.has_value()) << upload.error().to_string();
      c.steps(**upload);
      std::vector<std::string> before;
      if (c.parts_before_drop) before.push_back("db/compacted/table.sst\t" + std::to_string(*c.parts_before_drop));
      EXPECT_EQ(moto.unfinished_uploads(bucket), before);
    }
    EXPECT_EQ(moto.unfinished_uploads(bucket), std::vector<std::string>{});
    auto head = store->head(path);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind(), ErrorKind::NotFound) << head.error().to_string();
  }
}

TEST(S3Upload, DroppingACompletedUploadKeepsItsObject) {
  auto& moto = testing::MotoServer::instance();
  const std::string bucket = moto.create_bucket();
  auto store = moto.store_for(bucket);
  const Path path = *Path::parse("db/table.sst");
  {
    auto upload = store->put_multipart(path, {});
    ASSERT_TRUE(upload.has_value()) << upload.error().to_string();
    ASSERT_TRUE((*upload)->put_part(filled(5 * kMiB, 'a')).has_value());
    ASSERT_TRUE((*upload)->put_part(filled(10, 'b')).has_value());
    auto completed = (*upload)->complete();
    ASSERT_TRUE(completed.has_value()) << completed.error().to_string();
  }
  EXPECT_EQ(moto.unfinished_uploads(bucket), std::vector<std::string>{});
  auto head = store->head(path);
  ASSERT_TRUE(head.has_value()) << head.error().to_string();
  EXPECT_EQ(head->size, 5 * kMiB + 10);
}

}  // namespace
}  // namespace quarn::objstore
