// Helpers for the reader tests: read one document with one reader and
// compare failures by message and position.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "ast/read.h"
#include "json/read.h"

namespace quarn::ast::testing {

// Reads `input` as one document with `read` (a reader of read.h).
template <class F>
auto read_doc(std::string_view input, F&& read) {
  return json::read_document(input, read);
}

struct FailCase {
  std::string input;
  std::string message;
  int column = 0;  // 1-based byte column on line 1; 0 leaves it unchecked
};

template <class F>
void expect_failures(F&& read, std::span<const FailCase> cases) {
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = read_doc(c.input, read);
    if (result) {
      ADD_FAILURE() << "read succeeded";
      continue;
    }
    EXPECT_EQ(result.error().message(), c.message);
    if (c.column != 0) {
      EXPECT_EQ(result.error().line(), 1u);
      EXPECT_EQ(result.error().column(), static_cast<std::uint32_t>(c.column)) << result.error().to_string();
    }
  }
}

// The nesting error of the reader.
inline constexpr std::string_view kNestingMessage =
    "Encountered nesting of JSON maps and arrays more than 128 layers deep";

inline std::string repeat(std::string_view text, int times) {
  std::string out;
  out.reserve(text.size() * times);
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

}  // namespace quarn::ast::testing
