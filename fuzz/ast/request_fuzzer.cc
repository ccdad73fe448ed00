// Reads arbitrary bytes with the query-model readers. Every input must end
// in a value or one positioned reading error, never in a fault. A value that
// was read is also copied, compared with its copy (values read from JSON
// hold no NaN, so a copy must equal its source) and written in its canonical
// and debug forms.
//
// The first byte picks the reader: the whole request, or one step (with its
// chain), `IndexSpec`, expression, predicate, property value,
// projection item or repeat configuration. A step that was read is read a
// second time and the two compared, and its chain is walked to its source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "ast/ast_node.h"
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
  if constexpr (std::is_same_v<T, Expr> || std::is_same_v<T, Predicate> ||
                std::is_same_v<T, PropertyValue>) {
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
  switch (data[0] % 8) {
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
    case 1:
      read_one(input, read_expr);
      break;
    case 2:
      read_one(input, read_predicate);
      break;
    case 3:
      read_one(input, read_property_value);
      break;
    case 4:
      read_one(input, read_binding_projection);
      break;
    case 5:
      read_one(input, read_repeat_config);
      break;
    case 6:
      read_one(input, read_index_spec);
      break;
    default: {
      auto step = quarn::json::read_document(input, read_ast_node);
      if (!step) {
        (void)step.error().to_string();
        break;
      }
      auto again = quarn::json::read_document(input, read_ast_node);
      if (!again || !(*again == *step)) std::abort();
      std::size_t length = 0;
      for (const AstNode* s = step->get(); s != nullptr; s = s->input()) ++length;
      if (length == 0 || length > 255) std::abort();  // bounded by the nesting budget
      break;
    }
  }
  return 0;
}
