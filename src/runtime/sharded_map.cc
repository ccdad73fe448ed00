#include "runtime/sharded_map.h"

#include <sched.h>

#include <random>

namespace quarn::runtime {

std::size_t next_power_of_two(std::size_t n) { return n <= 1 ? 1 : std::bit_ceil(n); }

std::size_t default_shard_count() {
  std::size_t processors = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) processors = static_cast<std::size_t>(count);
  }
  return next_power_of_two(4 * processors);
}

RandomKeyedHasher::RandomKeyedHasher() {
  std::random_device device;  // the kernel's random source
  const auto word = [&device] { return (static_cast<std::uint64_t>(device()) << 32) | device(); };
  key_.k0 = word();
  key_.k1 = word();
}

}  // namespace quarn::runtime
