// Calls that must end by themselves, run under a real-time safety bound.
//
// A retry loop that should have ended would otherwise hang its test until
// CTest's timeout. Past the bound the test fails and the stop source, which
// every retry loop honours, ends the call.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <type_traits>

namespace voreldb::testing {

// Far longer than any call of a passing test takes.
inline constexpr std::chrono::seconds kCallSafetyBound{30};

template <typename F>
auto call_with_bound(std::stop_source& stop, F&& call) -> std::invoke_result_t<F&> {
  auto future = std::async(std::launch::async, std::ref(call));
  if (future.wait_for(kCallSafetyBound) != std::future_status::ready) {
    ADD_FAILURE() << "the call was still running after " << kCallSafetyBound.count()
                  << " s of real time; stopping it";
    stop.request_stop();
  }
  return future.get();
}

}  // namespace voreldb::testing
