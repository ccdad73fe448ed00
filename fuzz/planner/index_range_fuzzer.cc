// Builds two index ranges and one literal from the input bytes and checks
// the range algebra's promises: a range never both contains and excludes a
// literal, and when every bound is a literal other than NaN, an
// intersection that exists lies within both ranges.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "planner/ir/index.h"

namespace {

using quarn::ast::PropertyValue;
using quarn::planner::IndexBetweenRange;
using quarn::planner::IndexBound;
using quarn::planner::IndexRange;
using quarn::planner::RangeIndexLiteral;
using quarn::planner::RangeIndexValue;
using quarn::planner::SecondaryIndexLiteral;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  template <class T>
  T raw() {
    T value{};
    unsigned char buffer[sizeof(T)] = {};
    for (auto& b : buffer) b = byte();
    std::memcpy(&value, buffer, sizeof(T));
    return value;
  }
  std::string text() {
    std::string out(byte() % 4, '\0');
    for (char& c : out) c = static_cast<char>(byte() % 3 + 'a');
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Small integers make equal bounds likely.
RangeIndexValue bound_value(Bytes& in, bool& literal_only) {
  switch (in.byte() % 6) {
    case 0:
      return RangeIndexLiteral(RangeIndexLiteral::I64{static_cast<std::int8_t>(in.byte()) % 8});
    case 1:
      return RangeIndexLiteral(RangeIndexLiteral::DateTime{in.byte() % 8});
    case 2: {
      const double v = in.byte() % 2 ? in.raw<double>() : static_cast<double>(in.byte() % 8);
      if (std::isnan(v)) literal_only = false;
      return RangeIndexLiteral(RangeIndexLiteral::F64{v});
    }
    case 3: {
      const float v = in.byte() % 2 ? in.raw<float>() : static_cast<float>(in.byte() % 8);
      if (std::isnan(v)) literal_only = false;
      return RangeIndexLiteral(RangeIndexLiteral::F32{v});
    }
    case 4:
      return RangeIndexLiteral(RangeIndexLiteral::String{in.text()});
    default:
      literal_only = false;
      return RangeIndexValue::Param{in.byte() % 2 ? "a" : "b"};
  }
}

IndexBound bound(Bytes& in, bool& literal_only) {
  const bool exclusive = in.byte() % 2;
  RangeIndexValue value = bound_value(in, literal_only);
  return exclusive ? IndexBound::exclusive(std::move(value)) : IndexBound::inclusive(std::move(value));
}

IndexRange range(Bytes& in, bool& literal_only) {
  switch (in.byte() % 4) {
    case 0:
      return IndexRange::All{};
    case 1:
      return IndexRange::Lower{bound(in, literal_only)};
    case 2:
      return IndexRange::Upper{bound(in, literal_only)};
    default: {
      IndexBound lower = bound(in, literal_only);
      IndexBound upper = bound(in, literal_only);
      if (auto between = IndexBetweenRange::create(std::move(lower), std::move(upper))) return *between;
      return IndexRange::All{};
    }
  }
}

PropertyValue literal(Bytes& in) {
  switch (in.byte() % 6) {
    case 0:
      return PropertyValue::i64(static_cast<std::int8_t>(in.byte()) % 8);
    case 1:
      return PropertyValue::date_time(in.byte() % 8);
    case 2:
      return PropertyValue::f64(in.byte() % 2 ? in.raw<double>() : in.byte() % 8);
    case 3:
      return PropertyValue::f32(in.byte() % 2 ? in.raw<float>() : static_cast<float>(in.byte() % 8));
    case 4:
      return PropertyValue::string(in.text());
    default:
      return PropertyValue::boolean(in.byte() % 2);
  }
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  bool literal_only = true;
  const IndexRange a = range(in, literal_only);
  const IndexRange b = range(in, literal_only);
  auto value = SecondaryIndexLiteral::create(literal(in));
  if (value) {
    for (const IndexRange* r : {&a, &b}) {
      check(!(r->contains_secondary_literal(*value) && r->excludes_secondary_literal(*value)));
    }
  }
  const std::optional<IndexRange> both = a.intersect(b);
  if (both && literal_only) {
    check(a.contains_range(*both));
    check(b.contains_range(*both));
  }
  return 0;
}
