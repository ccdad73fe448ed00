#include "planner/feedback/stats.h"

#include <gtest/gtest.h>

namespace quarn::planner {
namespace {

using catalog::ElementKind;
using catalog::IndexUniqueness;
using catalog::ScopedPropertyDirectionKey;
using catalog::ScopedPropertyKey;

NonEmptyString label(const char* text) { return *NonEmptyString::try_new(text); }
ScopedPropertyKey scoped(const char* l, const char* p) { return *ScopedPropertyKey::try_new(l, p); }
ScopedPropertyDirectionKey ranged(const char* l, const char* p, ast::RangeIndexDirection d) {
  return *ScopedPropertyDirectionKey::try_new(l, p, d);
}

TEST(RuntimeFeedback, EmptyFeedbackKeepsTheStatistics) {
  StatsSnapshot stats;
  stats.node_label_rows[label("Person")] = 40;
  stats.edge_range_rows[ranged("Knows", "since", ast::RangeIndexDirection::Asc)] = 7;
  EXPECT_EQ(RuntimeFeedbackSnapshot{}.apply_to(stats), stats);
}

TEST(RuntimeFeedback, OverlaysKeyByKeyAndTableByTable) {
  StatsSnapshot stats;
  stats.node_label_rows[label("Person")] = 40;
  stats.node_label_rows[label("City")] = 9;
  stats.node_equality_rows[scoped("Person", "email")] = 3;
  stats.node_range_rows[ranged("Person", "age", ast::RangeIndexDirection::Asc)] = 500;

  RuntimeFeedbackSnapshot feedback;
  feedback.node_label_rows[label("Person")] = {0};  // replaces, also with 0
  feedback.node_label_rows[label("Doc")] = {12};    // added
  feedback.edge_label_rows[label("Person")] = {5};  // another table: node labels untouched
  feedback.node_equality_rows[scoped("Person", "age")] = {2};
  feedback.node_range_rows[ranged("Person", "age", ast::RangeIndexDirection::Desc)] = {77};
  feedback.edge_equality_rows[scoped("Knows", "since")] = {1};
  feedback.edge_range_rows[ranged("Knows", "since", ast::RangeIndexDirection::Asc)] = {8};

  const StatsSnapshot copy = stats;
  const StatsSnapshot result = feedback.apply_to(stats);
  EXPECT_EQ(stats, copy);  // the caller's statistics stay as they were
  EXPECT_EQ(result.node_label_rows.size(), 3u);
  EXPECT_EQ(result.node_label_rows.at(label("Person")), 0u);
  EXPECT_EQ(result.node_label_rows.at(label("City")), 9u);
  EXPECT_EQ(result.node_label_rows.at(label("Doc")), 12u);
  EXPECT_EQ(result.edge_label_rows.at(label("Person")), 5u);
  EXPECT_EQ(result.node_equality_rows.at(scoped("Person", "email")), 3u);
  EXPECT_EQ(result.node_equality_rows.at(scoped("Person", "age")), 2u);
  EXPECT_EQ(result.node_range_rows.at(ranged("Person", "age", ast::RangeIndexDirection::Asc)), 500u);
  EXPECT_EQ(result.node_range_rows.at(ranged("Person", "age", ast::RangeIndexDirection::Desc)), 77u);
  EXPECT_EQ(result.node_range_rows.size(), 2u);
  EXPECT_EQ(result.edge_equality_rows.size(), 1u);
  EXPECT_EQ(result.edge_range_rows.size(), 1u);

  // Empty statistics take exactly the feedback's counts.
  const StatsSnapshot only = feedback.apply_to(StatsSnapshot{});
  EXPECT_EQ(only.node_label_rows.size(), 2u);
  EXPECT_EQ(only.node_label_rows.at(label("Person")), 0u);
  EXPECT_EQ(only.edge_range_rows.at(ranged("Knows", "since", ast::RangeIndexDirection::Asc)), 8u);
}

TEST(StatsSnapshot, LookupsAndEstimates) {
  const StorageCostProfile profile;
  StatsSnapshot stats;
  // Without statistics every estimate falls back to the profile.
  EXPECT_EQ(estimate_label_scan_rows(stats, profile, ElementKind::Node, label("Person")), 1000u);
  EXPECT_EQ(estimate_equality_rows(stats, profile, ElementKind::Edge, scoped("K", "s"), IndexUniqueness::NonUnique),
            10u);
  EXPECT_EQ(estimate_equality_rows(stats, profile, ElementKind::Node, scoped("P", "e"), IndexUniqueness::Unique), 1u);
  EXPECT_EQ(estimate_range_rows(stats, profile, ElementKind::Node, ranged("P", "a", ast::RangeIndexDirection::Asc)),
            1000u);

  stats.node_label_rows[label("Person")] = 40;
  stats.node_equality_rows[scoped("P", "e")] = 0;
  stats.node_equality_rows[scoped("P", "f")] = 30;
  stats.edge_equality_rows[scoped("K", "s")] = 4;
  stats.edge_range_rows[ranged("K", "s", ast::RangeIndexDirection::Desc)] = 6;
  EXPECT_EQ(stats.label_rows(ElementKind::Node, label("Person")), 40u);
  EXPECT_EQ(stats.label_rows(ElementKind::Edge, label("Person")), std::nullopt);
  EXPECT_EQ(estimate_label_scan_rows(stats, profile, ElementKind::Node, label("Person")), 40u);
  EXPECT_EQ(estimate_equality_rows(stats, profile, ElementKind::Node, scoped("P", "e"), IndexUniqueness::Unique), 0u);
  EXPECT_EQ(estimate_equality_rows(stats, profile, ElementKind::Node, scoped("P", "f"), IndexUniqueness::Unique), 1u);
  EXPECT_EQ(estimate_equality_rows(stats, profile, ElementKind::Node, scoped("P", "f"), IndexUniqueness::NonUnique),
            30u);
  EXPECT_EQ(estimate_equality_rows(stats, profile, ElementKind::Edge, scoped("K", "s"), IndexUniqueness::NonUnique),
            4u);
  EXPECT_EQ(estimate_range_rows(stats, profile, ElementKind::Edge, ranged("K", "s", ast::RangeIndexDirection::Desc)),
            6u);
  EXPECT_EQ(estimate_range_rows(stats, profile, ElementKind::Edge, ranged("K", "s", ast::RangeIndexDirection::Asc)),
            1000u);
}

}  // namespace
}  // namespace quarn::planner
