// Reads arbitrary bytes as a generic value and as a small typed model.
// Checks: no crash; every error is positioned inside the input (or is the
// length error); a value that was read writes compact and pretty texts that
// read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.h"
#include "json/value.h"

namespace {

using namespace quarn::json;

void check_error(const Error& error, std::string_view input) {
  if (!error.has_position()) std::abort();
  if (input.empty() ? error.offset() != 0 : error.offset() >= input.size()) std::abort();
  (void)error.to_string();
}

constexpr Variant kVariants[] = {{"unit"}, {"n", VariantKind::Newtype}, {"t", VariantKind::Tuple},
                                 {"s", VariantKind::Struct}};
constexpr ChoiceShape kChoice{kVariants};
constexpr Member kMembers[] = {{"a"}, {"b", Presence::Optional}, {"c", Presence::Defaulted}};
constexpr RecordShape kRecord{"struct R", kMembers};

Result<void> read_typed(Reader& reader) {
  std::int64_t a = 0;
  std::optional<std::vector<std::string>> b;
  std::vector<Result<std::size_t>> choices;
  return read_record(reader, kRecord, [&](std::size_t member, Reader& r) -> Result<void> {
    switch (member) {
      case 0: return read_into(r, a);
      case 1: return read_into(r, b);
      default:
        return read_list(r, [&](Reader& e) -> Result<void> {
          auto index = read_choice(e, kChoice, [&](std::size_t alt, Reader& c) -> Result<void> {
            if (alt == 1) {
              auto f = read_f32(c);
              if (!f) return std::unexpected(std::move(f).error());
              return {};
            }
            if (alt == 2) {
              return read_tuple(c, kRecord, [](std::size_t, Reader& t) -> Result<void> {
                auto byte = read_u8(t);
                if (!byte) return std::unexpected(std::move(byte).error());
                return {};
              });
            }
            return read_typed(c);
          });
          if (!index) return std::unexpected(std::move(index).error());
          return {};
        });
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto value = parse_value(input);
  if (value) {
    const std::string compact = to_compact_string(*value);
    auto again = parse_value(compact);
    if (!again || !(*again == *value) || to_compact_string(*again) != compact) std::abort();
    auto pretty = parse_value(to_pretty_string(*value));
    if (!pretty || !(*pretty == *value)) std::abort();
  } else {
    check_error(value.error(), input);
  }
  auto typed = read_document(input, read_typed);
  if (!typed) check_error(typed.error(), input);
  return 0;
}
