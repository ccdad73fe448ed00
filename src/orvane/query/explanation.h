// The tree that explains a score: a value, a description, and optional
// ordered details and context lines (absent until the first is appended).
//
// Thread-safety: a value type; copies are deep.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane {

class Explanation {
 public:
  Explanation(std::string description, float value)
      : description_(std::move(description)), value_(value) {}

  float value() const { return value_; }
  const std::string& description() const { return description_; }
  const std::optional<std::vector<Explanation>>& details() const { return details_; }
  const std::optional<std::vector<std::string>>& context() const { return context_; }

  void add_detail(Explanation detail) {
    if (!details_) details_.emplace();
    details_->push_back(std::move(detail));
  }
  // A detail with no details of its own.
  void add_const(std::string description, float value) {
    add_detail(Explanation(std::move(description), value));
  }
  void add_context(std::string line) {
    if (!context_) context_.emplace();
    context_->push_back(std::move(line));
  }

  friend bool operator==(const Explanation&, const Explanation&) = default;

 private:
  std::string description_;
  float value_;
  std::optional<std::vector<Explanation>> details_;
  std::optional<std::vector<std::string>> context_;
};

}  // namespace orvane
