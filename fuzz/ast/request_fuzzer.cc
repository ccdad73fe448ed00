// Reads arbitrary bytes with the query-model readers. Every input must end
// in a value or one positioned reading error, never in a fault. A value that
// was read is also copied, compared with its copy (values read from JSON
// hold no NaN, so a copy must equal its source) and written in its canonical
// and debug forms.
//
// The first byte picks the reader: the whole request, or one expression,
// predicate, property value, projection item or repeat configuration (steps
// cannot be read yet, so expressions are reached directly).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "ast/canonical_json.h"
#include "ast/debug_form.h"
#include "ast/read.h"

namespace {

using namespace quarn::ast;

template <class T>
void check_tree(const T& value) {
  const T copy = value;
  if (!(copy == value)) std::abort();
  std::uint64_t streamed = quarn::base::kFnv64OffsetBasis;
  DigestWriter writer(streamed);
  write_canonical(writer, value);
  std::uint64_t whole = quarn::base::kFnv64OffsetBasis;
  DigestWriter whole_writer(whole);
  whole_writer.write(canonical_json(value));
  if (streamed != whole) std::abort();
  (void)debug_string(value);
}

template <class F>
void read_one(std::string_view input, F&& read) {
  auto result = quarn::json::read_document(input, read);
  if (!result) {
    (void)result.error().to_string();
    return;
  }
  using T = std::remove_cvref_t<decltype(*result)>;
  if constexpr (std::is_same_v<T, Expr> || std::is_same_v<T, Predicate> || std::is_same_v<T, PropertyValue>) {
    check_tree(*result);
  } else if constexpr (std::is_copy_constructible_v<T>) {
    const T copy = *result;
    if (!(copy == *result)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: {
      auto request = read_query_request(input);
      if (!request) {
        (void)request.error().to_string();
      } else if (request->parameters) {
        const auto copy = *request->parameters;
        if (!(copy == *request->parameters)) std::abort();
      }
      break;
    }
    case 1: read_one(input, read_expr); break;
    case 2: read_one(input, read_predicate); break;
    case 3: read_one(input, read_property_value); break;
    case 4: read_one(input, read_binding_projection); break;
    default: read_one(input, read_repeat_config); break;
  }
  return 0;
}
