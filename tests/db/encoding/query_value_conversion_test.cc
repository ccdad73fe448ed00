#include "db/encoding/v1/property/query_value_conversion.h"

#include <gtest/gtest.h>

namespace quarn::db::encoding::v1 {
namespace {

using QV = ast::PropertyValue;

TEST(QueryValueConversion, EveryKindRoundTripsAndF32IsWidened) {
  QV::ObjectMap object;
  object.emplace("b", QV::i64(2));
  object.emplace("a", QV::array({QV::f32(0.1f), QV::null()}));
  const std::vector<QV> values = {
      QV::null(), QV::boolean(true), QV::i64(-3), QV::date_time(5), QV::f64(2.5), QV::f32(0.1f),
      QV::string("text"), QV::bytes({1, 2}), QV::i64_array({1}), QV::f64_array({1.5}), QV::f32_array({0.5f}),
      QV::string_array({"x"}), QV::array({QV::i64(1), QV::string("y")}), QV::object(object),
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    const PropertyValue stored = from_query_value(values[i]);
    EXPECT_EQ(static_cast<int>(stored.kind()), static_cast<int>(values[i].kind()));
    EXPECT_EQ(to_query_value(stored), values[i]);
  }
  EXPECT_EQ(from_query_value(QV::f32(0.1f)).as_double(), 0.100000001490116119384765625);
  EXPECT_EQ(from_query_value(QV::object(object)).as_object().begin()->first, "a");
}

}  // namespace
}  // namespace quarn::db::encoding::v1
