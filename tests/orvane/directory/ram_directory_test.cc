#include "directory/ram_directory.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "directory/call_counter.h"
#include "directory/directory_contract.h"

namespace orvane::testing {
namespace {

TEST(RamDirectory, FulfilsTheDirectoryContract) {
  for (const DirectoryContractCase& c : directory_contract_cases()) {
    SCOPED_TRACE(c.name);
    RamDirectory directory;
    c.check(directory);
  }
}

TEST(RamDirectory, UnterminatedFilesStayEmpty) {
  RamDirectory directory;
  auto writer = directory.open_write("partial");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_all(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(directory.open_read("partial")->num_bytes(), 0u);
}

TEST(RamDirectory, WritingMetaJsonNotifiesLiveSubscribers) {
  RamDirectory directory;
  // Shared with the callback: the callback thread may still be returning
  // from it when the test ends.
  auto shared = std::make_shared<CallCounter>();
  CallCounter& counter = *shared;
  auto handle = directory.watch([shared] { shared->bump(); });
  ASSERT_TRUE(handle);
  ASSERT_TRUE(directory.atomic_write("other.json", std::vector<std::uint8_t>{1}));
  ASSERT_TRUE(directory.atomic_write("meta.json", std::vector<std::uint8_t>{1}));
  counter.wait_for(1);
  ASSERT_TRUE(directory.box_clone()->atomic_write("meta.json", std::vector<std::uint8_t>{2}));
  counter.wait_for(2);
  std::lock_guard lock(counter.mutex);
  EXPECT_EQ(counter.calls, 2);
}

}  // namespace
}  // namespace orvane::testing
