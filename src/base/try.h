// Early return for std::expected results.
//
//   auto value = QUARN_TRY(parse(bytes));   // returns the error if parse failed
//   QUARN_TRY(write(value));                // works for expected<void, E> too
//
// The error converts into the caller's error type on return, so a layer that
// wraps a lower layer's error only needs a converting constructor.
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
