#include "runtime/thread_name.h"

#include <pthread.h>

namespace quarn::runtime {

std::string truncate_thread_name(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() <= kMaxThreadNameBytes) return std::string(name);
  std::size_t end = kMaxThreadNameBytes;
  // Back up over continuation bytes (10xxxxxx) so the cut falls before the
  // lead byte of the sequence it would split. A sequence has at most three of
  // them; a longer run is not UTF-8 and is cut where it is.
  const auto is_continuation = [&](std::size_t i) { return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
  while (end > kMaxThreadNameBytes - 3 && is_continuation(end)) --end;
  if (is_continuation(end)) end = kMaxThreadNameBytes;
  return std::string(name.substr(0, end));
}

bool set_current_thread_name(std::string_view name) {
  const std::string kept = truncate_thread_name(name);
  return pthread_setname_np(pthread_self(), kept.c_str()) == 0;
}

std::string current_thread_name() {
  char buffer[kMaxThreadNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace quarn::runtime
