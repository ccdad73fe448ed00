// Which rows an index access plan reads, as the legacy indexes store them:
// an equality lookup finds the rows whose value has the lookup's index text
// (`property_value_to_index_string`), a range the rows whose index text lies
// within the bounds' texts in byte order. A missing property has no entry.
// With `PredicateGenerator` rows this checks that an index rewrite finds
// every row a plain scan-and-filter keeps.
#pragma once

#include <string>
#include <type_traits>

#include "db/encoding/v1/property/property_value.h"
#include "db/encoding/v1/property/query_value_conversion.h"
#include "planner/ir/access.h"
#include "planner/predicate_generator.h"

namespace quarn::testing_support {

class IndexPlanEvaluator {
 public:
  using Value = db::encoding::v1::PropertyValue;
  using Row = PredicateGenerator::Row;

  // Whether an index could hold the row's value at all: nested arrays and
  // objects are refused when written.
  static bool indexable(const Row& row, const std::string& property) {
    auto it = row.find(property);
    return it == row.end() ||
           (it->second.kind() != Value::Kind::Array && it->second.kind() != Value::Kind::Object);
  }

  template <class K>
  static bool yields(const planner::AccessPlan<K>& plan, const Row& row) {
    using P = planner::AccessPlan<K>;
    const std::string& label = row.at("$label").as_string();
    return std::visit(
        [&](const auto& form) -> bool {
          using T = std::remove_cvref_t<decltype(form)>;
          if constexpr (std::is_same_v<T, typename P::Empty>) {
            return false;
          } else if constexpr (std::is_same_v<T, typename P::LabelScan>) {
            return form.label.value() == label;
          } else if constexpr (std::is_same_v<T, typename P::EqualityIndex>) {
            const auto* literal = form.value.literal();
            const auto text = indexed_text(row, label, form.key.label.value(), form.key.property.value());
            return literal != nullptr && text &&
                   *text == db::encoding::v1::property_value_to_index_string(
                                db::encoding::v1::from_query_value(literal->value()));
          } else if constexpr (std::is_same_v<T, typename P::RangeIndex>) {
            const auto text = indexed_text(row, label, form.key.label.value(), form.key.property.value());
            return text && within(form.range, *text);
          } else if constexpr (std::is_same_v<T, typename P::Union>) {
            for (const auto& member : form.members) {
              if (yields(member.plan(), row)) return true;
            }
            return false;
          } else if constexpr (std::is_same_v<T, typename P::Intersect>) {
            for (const auto& member : form.members) {
              if (!yields(member.plan(), row)) return false;
            }
            return true;
          } else if constexpr (std::is_same_v<T, typename P::ScanThenFilter>) {
            return yields(form.source.plan(), row) && RowEvaluator::holds(form.residual, row);
          } else {
            return true;  // all_scan and what the rewrite never builds: every row
          }
        },
        plan.form());
  }

 private:
  static std::optional<std::string> indexed_text(const Row& row, const std::string& row_label,
                                                 const std::string& label, const std::string& property) {
    if (row_label != label) return std::nullopt;
    auto it = row.find(property);
    if (it == row.end()) return std::nullopt;
    return db::encoding::v1::property_value_to_index_string(it->second);
  }

  static std::string bound_text(const planner::IndexBound& bound) {
    const planner::RangeIndexLiteral* literal = bound.literal();
    return db::encoding::v1::property_value_to_index_string(
        db::encoding::v1::from_query_value(literal->to_property_value()));
  }

  // Byte order of index texts; a parameter bound admits everything.
  static bool within(const planner::IndexRange& range, const std::string& text) {
    if (const planner::IndexBound* lower = range.lower_bound(); lower && lower->literal()) {
      const std::string b = bound_text(*lower);
      if (lower->is_exclusive() ? !(text > b) : !(text >= b)) return false;
    }
    if (const planner::IndexBound* upper = range.upper_bound(); upper && upper->literal()) {
      const std::string b = bound_text(*upper);
      if (upper->is_exclusive() ? !(text < b) : !(text <= b)) return false;
    }
    return true;
  }
};

}  // namespace quarn::testing_support
