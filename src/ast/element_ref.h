// NodeRef and EdgeRef: which nodes or edges a step starts from or targets.
//
// Both are the same choice: all elements, listed ids (order and repeats kept),
// the elements held by a named request variable, or those given by a request
// parameter. They are distinct types so a node reference never stands where
// an edge reference is due.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ast/variant_util.h"

namespace quarn::ast {

namespace detail {

template <class ElementTag>
class ElementRefOf {
 public:
  enum class Kind : std::uint8_t { All, Ids, Var, Param };

  struct All {
    bool operator==(const All&) const = default;
  };
  struct Ids {
    std::vector<std::uint64_t> ids;
    bool operator==(const Ids&) const = default;
  };
  struct Var {
    std::string name;
    bool operator==(const Var&) const = default;
  };
  struct Param {
    std::string name;
    bool operator==(const Param&) const = default;
  };
  using Form = std::variant<All, Ids, Var, Param>;

  // Any form converts implicitly, e.g. `ElementRefOf e = ElementRefOf::...{...};`.
  template <class F>
    requires is_alternative_v<std::remove_cvref_t<F>, Form>
  ElementRefOf(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  static ElementRefOf all() { return All{}; }
  static ElementRefOf ids(std::vector<std::uint64_t> ids) { return Ids{std::move(ids)}; }
  static ElementRefOf var(std::string name) { return Var{std::move(name)}; }
  static ElementRefOf param(std::string name) { return Param{std::move(name)}; }

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  const Form& form() const { return form_; }

  friend bool operator==(const ElementRefOf&, const ElementRefOf&) = default;

 private:
  Form form_;
};

struct NodeTag {};
struct EdgeTag {};

}  // namespace detail

using NodeRef = detail::ElementRefOf<detail::NodeTag>;
using EdgeRef = detail::ElementRefOf<detail::EdgeTag>;

}  // namespace quarn::ast
