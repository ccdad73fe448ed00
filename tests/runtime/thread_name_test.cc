#include "runtime/thread_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>

namespace quarn::runtime {
namespace {

using namespace std::string_view_literals;

TEST(ThreadName, TruncatesToWhatLinuxKeeps) {
  struct Case {
    std::string_view name;
    std::string_view kept;
  };
  const Case cases[] = {
      {"wal_writer", "wal_writer"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"l0_manifest_writer", "l0_manifest_wri"},
      // 14 ASCII bytes then a 2-byte sequence: the sequence would be split.
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},
      // 13 ASCII bytes then a 3-byte sequence.
      {"abcdefghijklm\xE2\x82\xAC", "abcdefghijklm"},
      // 12 ASCII bytes, a 3-byte sequence that fits exactly, then more.
      {"abcdefghijkl\xE2\x82\xAC-tail", "abcdefghijkl\xE2\x82\xAC"},
      // A 4-byte sequence straddling the limit.
      {"abcdefghijklm\xF0\x9F\x98\x80", "abcdefghijklm"},
      // Not UTF-8: a run of continuation bytes is cut at 15 bytes.
      {"abcdefghij\x80\x80\x80\x80\x80\x80\x80", "abcdefghij\x80\x80\x80\x80\x80"},
      {"ab\0cd"sv, "ab"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(truncate_thread_name(c.name), c.kept);
    EXPECT_LE(truncate_thread_name(c.name).size(), kMaxThreadNameBytes);
  }
}

TEST(ThreadName, NamesTheCallingThread) {
  std::string seen;
  std::thread thread([&] {
    EXPECT_TRUE(set_current_thread_name("garbage_collector"));
    seen = current_thread_name();
  });
  thread.join();
  EXPECT_EQ(seen, "garbage_collect");
}

}  // namespace
}  // namespace quarn::runtime
