// Names of threads as the operating system shows them (top, gdb, perf).
//
// Linux keeps at most 15 bytes of a thread name. Longer names are cut to the
// longest prefix that fits without splitting a UTF-8 sequence; a name is also
// cut at an embedded NUL.
#pragma once

#include <string>
#include <string_view>

namespace quarn::runtime {

inline constexpr std::size_t kMaxThreadNameBytes = 15;

// The prefix of `name` that the operating system will keep.
std::string truncate_thread_name(std::string_view name);

// Names the calling thread; returns false if the system refused.
bool set_current_thread_name(std::string_view name);

// The calling thread's name as the system keeps it.
std::string current_thread_name();

}  // namespace quarn::runtime
