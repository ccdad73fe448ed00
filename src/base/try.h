// Early return for std::expected results.
//
//   auto value = QUARN_TRY(parse(bytes));   // returns the error if parse failed
//   QUARN_TRY(write(value));                // works for expected<void, E> too
//
// The error converts into the caller's error type on return, so a layer that
// wraps a lower layer's error only needs a converting constructor.
//
// Use it only as a whole statement, as the whole initializer of a variable or
// as the whole right side of an assignment. It returns from the middle of a
// statement expression, and inside an argument list or a braced initializer
// that return skips the destructors of what the expression had already built:
//
//   out.push_back(QUARN_TRY(read(r)));             // wrong
//   return Pair{std::move(a), QUARN_TRY(read(r))};  // wrong: `a` leaks
//   auto b = QUARN_TRY(read(r));                   // right: bind, then use
//   return Pair{std::move(a), std::move(b)};
//
// scripts/check_try_usage.py, run by the test command, rejects other uses.
#pragma once

#include <expected>
#include <utility>

#define QUARN_TRY(expr)                                                   \
  ({                                                                      \
    auto&& quarn_try_result_ = (expr);                                    \
    if (!quarn_try_result_) [[unlikely]]                                  \
      return std::unexpected(std::move(quarn_try_result_).error());       \
    std::move(quarn_try_result_).value();                                 \
  })
