// Golden plans: each file under tests/planner/golden holds a catalog (index
// specs of the query language), a request and the expected plan text. The
// request is read by the query-model reader and planned with the default
// context and that catalog on a manual clock that never advances; the
// text must equal the file's, and planning again must give the same text.
// QUARN_REWRITE_GOLDEN=1 rewrites the files' plans for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ast/read.h"
#include "base/clock.h"
#include "base/thread.h"
#include "catalog_fixture.h"
#include "json/value.h"
#include "plan_text.h"
#include "planner/planning/plan.h"

namespace quarn::planner {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the expected text that differ from the actual text.
std::string diff(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  std::string out;
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    const std::string* e = i < expected.size() ? &expected[i] : nullptr;
    const std::string* a = i < actual.size() ? &actual[i] : nullptr;
    if (e && a && *e == *a) continue;
    out += "line " + std::to_string(i + 1) + ":\n";
    if (e) out += "  - " + *e + "\n";
    if (a) out += "  + " + *a + "\n";
  }
  return out;
}

struct GoldenCase {
  PlannerContext context;
  ast::QueryRequest request;
  std::vector<std::string> expected;
};

GoldenCase read_case(const json::Value& document) {
  GoldenCase c;
  if (const json::Value* specs = document.find("catalog"); specs && specs->if_array()) {
    std::vector<std::string> texts;
    for (const json::Value& spec : *specs->if_array()) texts.push_back(json::to_compact_string(spec));
    c.context.catalog = testing::catalog_of(texts);
  }
  const json::Value* request = document.find("request");
  if (request == nullptr) throw std::invalid_argument("no request");
  auto read = ast::read_query_request(json::to_compact_string(*request));
  if (!read) throw std::invalid_argument("request does not read: " + read.error().to_string());
  c.request = std::move(*read);
  if (const json::Value* plan = document.find("plan"); plan && plan->if_array()) {
    for (const json::Value& line : *plan->if_array()) c.expected.push_back(line.if_string() ? *line.if_string() : "");
  }
  return c;
}

std::string planned_text(const GoldenCase& c) {
  const base::ManualClock clock;
  auto planned = plan(c.request, c.context, clock);
  if (!planned) return "error: " + planned.error().message() + "\n";
  return testing::plan_text(*planned);
}

void rewrite(const fs::path& path, json::Value document, const std::vector<std::string>& lines) {
  json::Value::Array plan;
  for (const std::string& line : lines) plan.emplace_back(line);
  (*document.if_object())["plan"] = json::Value(std::move(plan));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << json::to_pretty_string(document) << "\n";
}

std::vector<fs::path> golden_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(QUARN_PLANNER_GOLDEN_DIR))) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(GoldenPlans, MatchTheFiles) {
  const std::vector<fs::path> files = golden_files();
  ASSERT_FALSE(files.empty()) << QUARN_PLANNER_GOLDEN_DIR;
  const char* rewrite_switch = std::getenv("QUARN_REWRITE_GOLDEN");
  const bool rewriting = rewrite_switch != nullptr && std::string(rewrite_switch) == "1";
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto document = json::parse_value(read_file(path));
    ASSERT_TRUE(document.has_value()) << "the file does not read";
    const GoldenCase c = read_case(*document);
    const std::string text = planned_text(c);
    EXPECT_EQ(planned_text(c), text) << "a second planning gave another plan";
    const std::vector<std::string> actual = lines_of(text);
    if (rewriting) {
      rewrite(path, *std::move(document), actual);
      continue;
    }
    EXPECT_TRUE(actual == c.expected) << diff(c.expected, actual);
  }
}

// Planning shares nothing between calls: eight threads planning every
// golden request at once give the plans of one thread.
TEST(GoldenPlans, EightThreadsPlanAlike) {
  std::vector<GoldenCase> cases;
  for (const fs::path& path : golden_files()) {
    auto document = json::parse_value(read_file(path));
    ASSERT_TRUE(document.has_value()) << path;
    cases.push_back(read_case(*document));
  }
  std::vector<std::string> alone;
  for (const GoldenCase& c : cases) alone.push_back(planned_text(c));
  constexpr std::size_t kThreads = 8;
  std::vector<std::vector<std::string>> texts(kThreads);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      auto thread = base::start_thread<std::jthread>([&cases, &out = texts[t]] {
        for (const GoldenCase& c : cases) out.push_back(planned_text(c));
      });
      ASSERT_TRUE(thread.has_value()) << thread.error().message;
      threads.push_back(*std::move(thread));
    }
  }
  for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(texts[t], alone) << "thread " << t;
}

}  // namespace
}  // namespace quarn::planner
