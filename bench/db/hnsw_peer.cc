// Compiled with -mavx -mfma (see CMakeLists.txt) so that hnswlib picks its
// AVX kernels.
#include "hnsw_peer.h"

#include <hnswlib/hnswlib.h>

namespace quarn::bench {

namespace {

template <class Space>
class SpaceKernel : public HnswKernel {
 public:
  explicit SpaceKernel(std::size_t dimension)
      : space_(dimension),
        distance_(space_.get_dist_func()),
        param_(space_.get_dist_func_param()) {}
  float operator()(const float* a, const float* b) const override {
    return distance_(a, b, param_);
  }

 private:
  Space space_;
  hnswlib::DISTFUNC<float> distance_;
  void* param_;
};

}  // namespace

std::unique_ptr<HnswKernel> hnsw_l2_squared(std::size_t dimension) {
  return std::make_unique<SpaceKernel<hnswlib::L2Space>>(dimension);
}
std::unique_ptr<HnswKernel> hnsw_inner_product(std::size_t dimension) {
  return std::make_unique<SpaceKernel<hnswlib::InnerProductSpace>>(dimension);
}
const char* hnsw_peer_flags() { return "-mavx -mfma"; }

}  // namespace quarn::bench
