// The error of a result that a test expects to have failed.
//
//   EXPECT_EQ(error_of(store->get(path)).kind(), ErrorKind::NotFound);
//
// Reading error() of a std::expected that holds a value is undefined; here a
// value fails the test at the caller's line and ends it (an exception that
// GoogleTest reports) before anything is read.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <source_location>
#include <stdexcept>

namespace quarn::testing_support {

template <class T, class E>
const E& error_of(const std::expected<T, E>& result,
                  std::source_location where = std::source_location::current()) {
  if (result.has_value()) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "expected an error, got a value";
    throw std::logic_error("expected an error, got a value");
  }
  return result.error();
}

}  // namespace quarn::testing_support
