// Starting threads without exceptions.
//
//   auto worker = start_thread<std::jthread>([](std::stop_token stop) { run(stop); });
//   if (!worker) return std::unexpected(io_error(worker.error().message));
//
// The standard thread constructors and std::async throw std::system_error
// when the system refuses a thread; these return that failure as a value.
// Tests make every start fail through the `kThreadStartFailPoint` point of
// `process_failpoints()` (return_error: the start fails with that message).
#pragma once

#include <expected>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/failpoint.h"

namespace quarn::base {

inline constexpr std::string_view kThreadStartFailPoint = "base.thread_start";

struct ThreadStartError {
  std::error_code code;
  std::string message;  // "could not start a thread: <reason>"
};

namespace detail {
inline std::expected<void, ThreadStartError> thread_start_allowed() {
  auto point = process_failpoints().eval(kThreadStartFailPoint);
  if (point) return {};
  return std::unexpected(
      ThreadStartError{std::make_error_code(std::errc::resource_unavailable_try_again),
                       "could not start a thread: " + point.error().message});
}

inline ThreadStartError thread_start_error(const std::system_error& error) {
  return ThreadStartError{error.code(), std::string("could not start a thread: ") + error.what()};
}
}  // namespace detail

// Starts `Thread(body, args...)` (std::thread or std::jthread).
template <class Thread = std::thread, class F, class... Args>
std::expected<Thread, ThreadStartError> start_thread(F&& body, Args&&... args) {
  if (auto allowed = detail::thread_start_allowed(); !allowed)
    return std::unexpected(std::move(allowed).error());
  try {
    return Thread(std::forward<F>(body), std::forward<Args>(args)...);
  } catch (const std::system_error& error) {
    return std::unexpected(detail::thread_start_error(error));
  }
}

// std::async(std::launch::async, body) without the exception.
template <class F>
std::expected<std::future<std::invoke_result_t<std::decay_t<F>>>, ThreadStartError> start_async(
    F&& body) {
  if (auto allowed = detail::thread_start_allowed(); !allowed)
    return std::unexpected(std::move(allowed).error());
  try {
    return std::async(std::launch::async, std::forward<F>(body));
  } catch (const std::system_error& error) {
    return std::unexpected(detail::thread_start_error(error));
  }
}

}  // namespace quarn::base
