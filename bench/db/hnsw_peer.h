// The peer of the vector kernel benchmark: the L2-squared and inner-product
// kernels of Debian's libhnswlib-dev, compiled in their own translation unit
// with the flags `hnsw_peer_flags()` names.
#pragma once

#include <cstddef>
#include <memory>

namespace quarn::bench {

class HnswKernel {
 public:
  virtual ~HnswKernel() = default;
  // The kernel's value for two arrays of the dimension it was made for.
  virtual float operator()(const float* a, const float* b) const = 0;
};

std::unique_ptr<HnswKernel> hnsw_l2_squared(std::size_t dimension);
// hnswlib's inner-product distance: 1 - a.b.
std::unique_ptr<HnswKernel> hnsw_inner_product(std::size_t dimension);
const char* hnsw_peer_flags();

}  // namespace quarn::bench
