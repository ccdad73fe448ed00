#include "orvane/schema/facet.h"

#include "base/try.h"

namespace orvane {

std::string Facet::to_string() const {
  std::string out;
  out.reserve(encoded_.size() + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(encoded_.find('\0', start), encoded_.size());
    out.push_back('/');
    const std::string_view step(encoded_.data() + start, end - start);
    if (step.find_first_of("/\\") == std::string_view::npos) {
      out.append(step);
    } else {
      for (const char c : step) {
        if (c == '/' || c == '\\') {
          out.append("\\/");
        } else {
          out.push_back(c);
        }
      }
    }
    if (end == encoded_.size()) break;
    start = end + 1;
  }
  return out;
}

std::string Facet::debug() const { return "Facet(" + to_string() + ")"; }

IoResult<void> BinarySerializable<Facet>::serialize(const Facet& facet, Write& writer) {
  return orvane::serialize(facet.encoded_str(), writer);
}

IoResult<Facet> BinarySerializable<Facet>::deserialize(ByteReader& reader) {
  std::string encoded = QUARN_TRY(orvane::deserialize<std::string>(reader));
  return Facet::from_encoded(std::move(encoded));
}

}  // namespace orvane
