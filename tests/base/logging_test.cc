#include "base/logging.h"

#include <gtest/gtest.h>

#include "base/secret.h"

namespace quarn::base {
namespace {

TEST(Logging, TargetsShareALoggerAndHonourTheirLevels) {
  LogCapture capture;
  spdlog::logger& db = logger("test::db");
  EXPECT_EQ(&db, &logger("test::db"));
  EXPECT_EQ(db.name(), "test::db");

  db.info("opened [path={}]", "/tmp/x");
  db.debug("below the default level");
  set_log_level("test::db", LogLevel::debug);
  db.debug("now visible");
  logger("test::other").debug("other targets keep the default");
  clear_log_level("test::db");
  db.debug("hidden again");

  EXPECT_TRUE(capture.contains(LogLevel::info, "test::db", "opened [path=/tmp/x]"));
  EXPECT_TRUE(capture.contains(LogLevel::debug, "test::db", "now visible"));
  EXPECT_FALSE(capture.contains(LogLevel::debug, "test::db", "below the default level"));
  EXPECT_FALSE(capture.contains(LogLevel::debug, "test::db", "hidden again"));
  EXPECT_FALSE(capture.contains(LogLevel::debug, "test::other", "other targets"));
}

TEST(Logging, DefaultLevelAppliesToExistingAndNewTargets) {
  LogCapture capture;
  logger("test::early");
  set_default_log_level(LogLevel::warn);
  logger("test::early").info("dropped");
  logger("test::late").info("dropped too");
  logger("test::late").warn("kept");
  set_default_log_level(LogLevel::info);
  logger("test::early").info("back");
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "kept");
  EXPECT_EQ(entries[1].target, "test::early");
}

TEST(Logging, CaptureSeesOnlyWhatIsLoggedWhileItLives) {
  logger("test::capture").info("before");
  LogCapture capture;
  logger("test::capture").info("during");
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "during");
}

TEST(Secret, FormatsAsAPlaceholder) {
  LogCapture capture;
  const Secret key("AKIA-very-secret");
  logger("test::secret").info("signing [key={}]", key);
  EXPECT_TRUE(capture.contains(LogLevel::info, "test::secret", "signing [key=<redacted>]"));
  EXPECT_EQ(capture.entries().at(0).message.find("very-secret"), std::string::npos);
  EXPECT_EQ(fmt::format("{}", key), "<redacted>");
  EXPECT_EQ(key.expose(), "AKIA-very-secret");
}

}  // namespace
}  // namespace quarn::base
