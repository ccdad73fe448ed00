// The row-mode cap: reading QUARN_ROW_MODE_MAX_ROWS through a lookup, and
// checking step outputs against it.
#include "db/execution/row_mode_cap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/error_of.h"

namespace quarn::db::execution {
namespace {

using testing_support::error_of;

// An environment holding at most the one variable, counting its reads.
struct FakeEnvironment {
  std::optional<std::string> value;
  int reads = 0;

  EnvironmentLookup lookup() {
    return [this](std::string_view name) -> std::optional<std::string> {
      EXPECT_EQ(name, "QUARN_ROW_MODE_MAX_ROWS");
      ++reads;
      return value;
    };
  }
};

TEST(RowModeMaxRowsSetting, ParsesPositiveCounts) {
  struct Case {
    std::string raw;
    std::uint64_t cap;
  };
  const std::vector<Case> cases = {
      {"12", 12},
      {" 12 ", 12},
      {"+12", 12},
      {"\t\n12\r\n", 12},
      {"\u30005\u00a0", 5},
      {"18446744073709551615", 18446744073709551615u},
      {"007", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    FakeEnvironment env{c.raw};
    RowModeMaxRowsSetting setting;
    auto cap = setting.resolve(env.lookup());
    ASSERT_TRUE(cap.has_value()) << cap.error().to_string();
    EXPECT_EQ(*cap, c.cap);
    EXPECT_EQ(setting.state(), RowModeMaxRowsSetting::State::Limited);
    // Resolved once: later calls do not read the environment.
    EXPECT_EQ(*setting.resolve(env.lookup()), c.cap);
    EXPECT_EQ(env.reads, 1);
  }
}

TEST(RowModeMaxRowsSetting, RejectsWhatIsNotAPositiveCount) {
  struct Case {
    std::string raw;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"12a", "got `12a`"},
      {"-12", "got `-12`"},
      {"", "got ``"},
      {"+", "got `+`"},
      {"0", "got `0`"},
      {" 0 ", "got ` 0 `"},
      {"++1", "got `++1`"},
      {"1 2", "got `1 2`"},
      {"18446744073709551616", "got `18446744073709551616`"},
      // U+001C is not Unicode white space.
      {"\0345", "got `\0345`"},
      {"\xff", "value is not valid unicode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    FakeEnvironment env{c.raw};
    RowModeMaxRowsSetting setting;
    EXPECT_EQ(error_of(setting.resolve(env.lookup())).to_string(),
              "Query error: QUARN_ROW_MODE_MAX_ROWS must be a positive integer; " + c.detail);
    EXPECT_EQ(setting.state(), RowModeMaxRowsSetting::State::Unresolved);
    // A failed read is not kept: the next call reads again.
    EXPECT_FALSE(setting.resolve(env.lookup()).has_value());
    EXPECT_EQ(env.reads, 2);
  }
}

TEST(RowModeMaxRowsSetting, AbsentMeansUnlimited) {
  FakeEnvironment env;
  RowModeMaxRowsSetting setting;
  EXPECT_EQ(*setting.resolve(env.lookup()), std::nullopt);
  EXPECT_EQ(setting.state(), RowModeMaxRowsSetting::State::Unlimited);
  env.value = "1";
  EXPECT_EQ(*setting.resolve(env.lookup()), std::nullopt);
  EXPECT_EQ(env.reads, 1);
}

std::vector<ExecutionRow> rows(std::size_t total, std::size_t bound) {
  std::vector<ExecutionRow> out;
  for (std::size_t i = 0; i < total; ++i) {
    ExecutionRow row = ExecutionRow::current(ElementRef::node(i));
    if (i < bound) row.bindings.emplace(*NonEmptyString::try_new("a"), ElementRef::node(i));
    out.push_back(std::move(row));
  }
  return out;
}

TEST(EnforceRowModeCap, CountsEveryRowOnceOneIsBound) {
  struct Case {
    std::string what;
    std::optional<std::string> raw;
    ExecutionValue value;
    std::optional<std::string> error;
    int reads;
  };
  const std::vector<Case> cases = {
      {"at the cap", "3", ExecutionValue::stream(rows(3, 1)), std::nullopt, 1},
      {"over the cap counts all rows", "3", ExecutionValue::stream(rows(4, 1)),
       "Query error: merge() produced 4 row-mode rows, exceeding QUARN_ROW_MODE_MAX_ROWS=3", 1},
      {"no bound rows never reads", "3", ExecutionValue::stream(rows(1000, 0)), std::nullopt, 0},
      {"empty stream never reads", "x", ExecutionValue::stream({}), std::nullopt, 0},
      {"folded streams are not capped", "1", ExecutionValue::folded_stream({rows(5, 5)}),
       std::nullopt, 0},
      {"counts are not capped", "1", ExecutionValue::count(10), std::nullopt, 0},
      {"absent variable", std::nullopt, ExecutionValue::stream(rows(5000, 5000)), std::nullopt, 1},
      {"invalid variable with bound rows", "zero", ExecutionValue::stream(rows(1, 1)),
       "Query error: QUARN_ROW_MODE_MAX_ROWS must be a positive integer; got `zero`", 1},
      {"invalid variable without bound rows", "zero", ExecutionValue::stream(rows(2, 0)),
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnvironment env{c.raw};
    RowModeMaxRowsSetting setting;
    auto checked = enforce_row_mode_cap(setting, env.lookup(), "merge()", c.value);
    if (c.error) {
      EXPECT_EQ(error_of(checked).to_string(), *c.error);
    } else {
      EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
    }
    EXPECT_EQ(env.reads, c.reads);
  }
}

TEST(EnforceRowModeCap, AnInvalidVariableFailsEveryCheckThatNeedsIt) {
  FakeEnvironment env{"-1"};
  RowModeMaxRowsSetting setting;
  const ExecutionValue bound = ExecutionValue::stream(rows(1, 1));
  EXPECT_FALSE(enforce_row_mode_cap(setting, env.lookup(), "out()", bound).has_value());
  EXPECT_FALSE(enforce_row_mode_cap(setting, env.lookup(), "out()", bound).has_value());
  EXPECT_EQ(env.reads, 2);
  env.value = "1";
  EXPECT_TRUE(enforce_row_mode_cap(setting, env.lookup(), "out()", bound).has_value());
  EXPECT_EQ(setting.cap(), 1u);
}

}  // namespace
}  // namespace quarn::db::execution
