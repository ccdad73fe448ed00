#include "db/index_v2/model/ids.h"

#include <random>

namespace quarn::db::index_v2::model::detail {

namespace {

// std::random_device reads the kernel's random source (getrandom).
class OsRandom {
 public:
  std::uint32_t next_u32() { return static_cast<std::uint32_t>(device_()); }
  std::uint64_t next_u64() { return (std::uint64_t{next_u32()} << 32) | next_u32(); }

 private:
  std::random_device device_;
};

}  // namespace

base::Uuid random_v4_uuid() {
  thread_local OsRandom random;
  return base::Uuid::v4(random);
}

}  // namespace quarn::db::index_v2::model::detail
