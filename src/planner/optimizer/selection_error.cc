#include "planner/optimizer/selection_error.h"

#include <type_traits>
#include <vector>

namespace quarn::planner {
namespace {

// Detaches the source of a ChildSelectionFailed, or gives null.
std::unique_ptr<SelectionError> take_source(SelectionError::Form& form) {
  auto* child = std::get_if<SelectionError::ChildSelectionFailed>(&form);
  return child ? std::move(child->source) : nullptr;
}

}  // namespace

SelectionError SelectionError::child_failed(MemoGroupId group, MemoGroupId child, SelectionError source) {
  return ChildSelectionFailed{group, child, std::make_unique<SelectionError>(std::move(source))};
}

SelectionError& SelectionError::operator=(SelectionError&& other) noexcept {
  if (this != &other) {
    std::unique_ptr<SelectionError> old = take_source(form_);
    form_ = std::move(other.form_);
    // `old` (a chain of its own) is freed by its destructor, without recursion.
  }
  return *this;
}

SelectionError::~SelectionError() {
  // Free a deep chain level by level instead of one stack frame per level.
  std::unique_ptr<SelectionError> next = take_source(form_);
  while (next) next = take_source(next->form_);
}

SelectionError SelectionError::clone() const {
  // Copy every level but its source, then link the copies innermost first.
  std::vector<const SelectionError*> levels;
  for (const SelectionError* level = this; level != nullptr;) {
    levels.push_back(level);
    const auto* child = std::get_if<ChildSelectionFailed>(&level->form_);
    level = child ? child->source.get() : nullptr;
  }
  auto copy_level = [](const SelectionError& level, std::unique_ptr<SelectionError> source) -> SelectionError {
    return std::visit(
        [&](const auto& e) -> SelectionError {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ChildSelectionFailed>) {
            return ChildSelectionFailed{e.group, e.child, std::move(source)};
          } else {
            return E(e);
          }
        },
        level.form_);
  };
  std::unique_ptr<SelectionError> inner;
  for (std::size_t i = levels.size(); i-- > 1;) {
    inner = std::make_unique<SelectionError>(copy_level(*levels[i], std::move(inner)));
  }
  return copy_level(*levels[0], std::move(inner));
}

std::string SelectionError::message() const {
  std::string out;
  for (const SelectionError* level = this; level != nullptr;) {
    const SelectionError* next = nullptr;
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, GroupMissing>) {
            out += fmt::format("memo group {} is missing", e.group.value());
          } else if constexpr (std::is_same_v<E, NoPhysicalAlternatives>) {
            out += fmt::format("memo group {} has no physical alternatives", e.group.value());
          } else if constexpr (std::is_same_v<E, NoSatisfyingAlternative>) {
            out += fmt::format("memo group {} has no alternative satisfying {}", e.group.value(),
                               debug_string(e.required));
          } else if constexpr (std::is_same_v<E, MissingExpression>) {
            out += fmt::format("memo group {} alternative {} references missing expression {}", e.group.value(),
                               e.alternative.value(), e.expression.value());
          } else if constexpr (std::is_same_v<E, RecursiveSelection>) {
            out += fmt::format("recursive physical selection cycle at memo group {}", e.group.value());
          } else {
            out += fmt::format("memo group {} child group {} selection failed: ", e.group.value(), e.child.value());
            next = e.source.get();
          }
        },
        level->form_);
    level = next;
  }
  return out;
}

}  // namespace quarn::planner
