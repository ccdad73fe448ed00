// A visitor made of several lambdas, one per alternative of a variant:
//
//   std::visit(base::Overloaded{[](const A&) { ... }, [](const B&) { ... }}, v);
#pragma once

namespace quarn::base {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace quarn::base
