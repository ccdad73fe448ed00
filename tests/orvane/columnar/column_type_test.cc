#include <gtest/gtest.h>

#include "orvane/columnar/column_type.h"

namespace orvane {
namespace {

TEST(ColumnType, CodesNamesAndNumericalTypes) {
  struct Case {
    std::uint8_t code;
    std::string_view name;
    std::optional<NumericalType> numerical;
  };
  const Case cases[] = {
      {0, "I64", NumericalType::I64}, {1, "U64", NumericalType::U64}, {2, "F64", NumericalType::F64},
      {3, "Bytes", std::nullopt},     {4, "Str", std::nullopt},       {5, "Bool", std::nullopt},
      {6, "IpAddr", std::nullopt},    {7, "DateTime", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto type = column_type_try_from_code(c.code);
    ASSERT_TRUE(type);
    EXPECT_EQ(to_code(*type), c.code);
    EXPECT_EQ(debug(*type), c.name);
    EXPECT_EQ(numerical_type_of(*type), c.numerical);
    if (c.numerical) {
      EXPECT_EQ(to_column_type(*c.numerical), *type);
      EXPECT_EQ(debug(*c.numerical), c.name);
      EXPECT_EQ(numerical_type_try_from_code(c.code), *c.numerical);
    } else {
      EXPECT_EQ(numerical_type_try_from_code(c.code), std::unexpected(InvalidData{}));
    }
  }
  for (std::uint8_t code : {8, 9, 255}) EXPECT_EQ(column_type_try_from_code(code), std::unexpected(InvalidData{}));
  EXPECT_EQ(debug(InvalidData{}), "InvalidData");
  EXPECT_EQ(invalid_data_error().message(), "Invalid data");
  EXPECT_EQ(invalid_data_error().kind(), IoErrorKind::InvalidData);
}

TEST(ColumnType, VersionsAndCardinalities) {
  EXPECT_EQ(format_version_try_from(1), FormatVersion::V1);
  EXPECT_EQ(format_version_try_from(2), FormatVersion::V2);
  for (std::uint32_t version : {0u, 3u, 0xFFFFFFFFu}) EXPECT_FALSE(format_version_try_from(version));
  EXPECT_LT(Cardinality::Full, Cardinality::Optional);
  EXPECT_LT(Cardinality::Optional, Cardinality::Multivalued);
  EXPECT_EQ(static_cast<int>(Cardinality::Multivalued), 2);
}

TEST(NumericalValue, DebugTextsAndTypes) {
  struct Case {
    NumericalValue value;
    NumericalType type;
    std::string_view text;
  };
  const Case cases[] = {
      {NumericalValue::i64(-1), NumericalType::I64, "I64(-1)"},
      {NumericalValue::u64(18446744073709551615ull), NumericalType::U64, "U64(18446744073709551615)"},
      {NumericalValue::f64(1.5), NumericalType::F64, "F64(1.5)"},
      {NumericalValue::f64(3.0), NumericalType::F64, "F64(3.0)"},
      {NumericalValue::f64(-0.0), NumericalType::F64, "F64(-0.0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.numerical_type(), c.type);
    EXPECT_EQ(c.value.debug(), c.text);
  }
}

}  // namespace
}  // namespace orvane
