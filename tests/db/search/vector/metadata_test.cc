#include "db/search/vector/metadata.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "db/encoding/v1/values/vector_values.h"

namespace quarn::db::search::vector {
namespace {

using E = VectorParameterError;

VectorIndexConfig valid_config() {
  return VectorIndexConfig{
      .name = "v2-vector-1-2-3",
      .property = "embedding",
      .dimension = 128,
      .m = 16,
      .m0 = 32,
      .ef_construction = 200,
      .ml = 0.36067f,
      .simhash_threshold = 20,
      .sampling_ratio = 0.5f,
      .adaptive_enabled = true,
      .adaptive_failure_probability = 0.01f,
  };
}

TEST(VectorIndexConfig, ValidateRulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(VectorIndexConfig&)> change;
    std::string error;  // empty: valid
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {"valid", [](VectorIndexConfig&) {}, ""},
      {"name of three blanks", [](auto& c) { c.name = "   "; },
       "vector index name must not be empty"},
      {"empty name", [](auto& c) { c.name = ""; }, "vector index name must not be empty"},
      {"name of Unicode blanks", [](auto& c) { c.name = "\u3000\u00A0\u2028\u0085"; },
       "vector index name must not be empty"},
      {"name with inner blanks", [](auto& c) { c.name = " my index "; }, ""},
      {"U+001C is no White_Space", [](auto& c) { c.name = "\x1C"; }, ""},
      {"U+200B is no White_Space", [](auto& c) { c.name = "\u200B"; }, ""},
      {"invalid UTF-8 is content", [](auto& c) { c.name = "\xFF"; }, ""},
      {"property of a tab and a newline", [](auto& c) { c.property = "\t\n"; },
       "vector property name must not be empty"},
      {"name before property", [](auto& c) { c.name = c.property = " "; },
       "vector index name must not be empty"},
      {"dimension 0 before m",
       [](auto& c) {
         c.dimension = 0;
         c.m = 0;
       },
       "vector dimension must be non-zero"},
      {"m 0", [](auto& c) { c.m = 0; }, "connections must be non-zero"},
      {"m 2^63 even with m0 0",
       [](auto& c) {
         c.m = std::uint64_t{1} << 63;
         c.m0 = 0;
       },
       "layer-0 connections arithmetic overflow"},
      {"m0 0", [](auto& c) { c.m0 = 0; }, "layer-0 connections must be non-zero"},
      {"m0 below m",
       [](auto& c) {
         c.m = 16;
         c.m0 = 8;
       },
       "layer-0 connections must be at least 16, got 8"},
      {"m0 equal to m", [](auto& c) { c.m0 = c.m; }, ""},
      {"ef 0", [](auto& c) { c.ef_construction = 0; }, "construction beam width must be non-zero"},
      {"ef below m",
       [](auto& c) {
         c.m0 = 16;
         c.ef_construction = 15;
       },
       "construction beam width must be at least 16, got 15"},
      {"ml NaN", [](auto& c) { c.ml = kNaN; }, "layer multiplier must be finite"},
      {"ml infinite", [](auto& c) { c.ml = kInf; }, "layer multiplier must be finite"},
      {"ml -0.0", [](auto& c) { c.ml = -0.0f; }, "layer multiplier must be positive"},
      {"ml negative", [](auto& c) { c.ml = -1.0f; }, "layer multiplier must be positive"},
      {"threshold 64", [](auto& c) { c.simhash_threshold = 64; }, ""},
      {"threshold 65", [](auto& c) { c.simhash_threshold = 65; },
       "collision threshold must be at most 64, got 65"},
      {"sampling 0", [](auto& c) { c.sampling_ratio = 0.0f; }, ""},
      {"sampling 1", [](auto& c) { c.sampling_ratio = 1.0f; }, ""},
      {"sampling -0.0", [](auto& c) { c.sampling_ratio = -0.0f; }, ""},
      {"sampling NaN", [](auto& c) { c.sampling_ratio = kNaN; }, "unit interval must be finite"},
      {"sampling 1.0000001", [](auto& c) { c.sampling_ratio = 1.0000001f; },
       "unit interval must be between zero and one inclusive"},
      {"failure probability infinite", [](auto& c) { c.adaptive_failure_probability = kInf; },
       "failure probability must be finite"},
      {"failure probability 0", [](auto& c) { c.adaptive_failure_probability = 0.0f; },
       "failure probability must be greater than zero and less than one"},
      {"failure probability 1", [](auto& c) { c.adaptive_failure_probability = 1.0f; },
       "failure probability must be greater than zero and less than one"},
      {"failure probability 1e-7", [](auto& c) { c.adaptive_failure_probability = 1e-7f; }, ""},
      {"adaptive flag has no rule", [](auto& c) { c.adaptive_enabled = false; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VectorIndexConfig config = valid_config();
    c.change(config);
    const auto result = config.validate();
    EXPECT_EQ(result ? std::string() : result.error().to_string(), c.error);
  }
}

TEST(VectorIndexConfig, ErrorVariantsCarryTheInnerError) {
  VectorIndexConfig config = valid_config();
  config.m0 = 8;
  const auto error = config.validate().error();
  EXPECT_EQ(error.kind(), VectorConfigError::Kind::Parameter);
  ASSERT_NE(error.parameter_error(), nullptr);
  EXPECT_EQ(*error.parameter_error(), E::below_minimum("layer-0 connections", 16, 8));
  config.dimension = 0;
  EXPECT_EQ(config.validate().error(), VectorConfigError(VectorDimensionError::zero()));
}

TEST(VectorIndexConfig, SamePhysicalContract) {
  const VectorIndexConfig base = valid_config();
  EXPECT_TRUE(VectorIndexConfig::has_same_physical_contract(base, base));
  std::vector<std::function<void(VectorIndexConfig&)>> changes = {
      [](auto& c) { c.name = "other"; },
      [](auto& c) { c.property = "other"; },
      [](auto& c) { c.dimension += 1; },
      [](auto& c) { c.m += 1; },
      [](auto& c) { c.m0 += 1; },
      [](auto& c) { c.ef_construction += 1; },
      [](auto& c) { c.ml = std::nextafter(c.ml, 1.0f); },
      [](auto& c) { c.simhash_threshold += 1; },
      [](auto& c) { c.sampling_ratio = std::nextafter(c.sampling_ratio, 1.0f); },
      [](auto& c) { c.adaptive_enabled = !c.adaptive_enabled; },
      [](auto& c) { c.adaptive_failure_probability = 0.02f; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    VectorIndexConfig other = base;
    changes[i](other);
    EXPECT_FALSE(VectorIndexConfig::has_same_physical_contract(base, other));
  }
  VectorIndexConfig plus = base;
  VectorIndexConfig minus = base;
  plus.sampling_ratio = 0.0f;
  minus.sampling_ratio = -0.0f;
  EXPECT_FALSE(VectorIndexConfig::has_same_physical_contract(plus, minus));
  // A NaN equals a NaN of the same bits.
  plus.ml = minus.ml = std::bit_cast<float>(0x7FC00001u);
  minus.sampling_ratio = 0.0f;
  EXPECT_TRUE(VectorIndexConfig::has_same_physical_contract(plus, minus));
}

TEST(VectorIndexMetadata, ValidatedState) {
  VectorIndexMetadata metadata;
  metadata.config = valid_config();
  EXPECT_EQ(metadata.validated_state(), VectorIndexState::empty());
  metadata.entry_point = 42;
  EXPECT_EQ(metadata.validated_state(), VectorIndexState::populated(42, 0));
  metadata.max_layer = 5;
  EXPECT_EQ(metadata.validated_state(), VectorIndexState::populated(42, 5));
  metadata.entry_point.reset();
  metadata.max_layer = 3;
  const auto without_entry = metadata.validated_state();
  ASSERT_FALSE(without_entry.has_value());
  EXPECT_EQ(without_entry.error().to_string(),
            "vector metadata has max layer 3 but no entry point");
  EXPECT_EQ(without_entry.error().to_db_error().to_string(),
            "Invalid vector configuration: vector metadata has max layer 3 but no entry point");
  metadata.config.name = " ";
  EXPECT_EQ(metadata.validated_state().error().to_string(), "vector index name must not be empty");
}

TEST(VectorIndexMetadata, RecordRoundTripIsExact) {
  const VectorIndexMetadata metadata{
      .config = valid_config(),
      .entry_point = 0xFFFFFFFFFFFFFFF0ull,
      .max_layer = 7,
      .populated_marker = 0x0123456789ABCDEFull,
  };
  const encoding::v1::VectorIndexMetadata record = metadata.to_record();
  EXPECT_EQ(record.label, "v2-vector-1-2-3");
  EXPECT_EQ(record.reserved, 0x0123456789ABCDEFull);
  EXPECT_TRUE(record.adaptive);
  const auto bytes = encoding::v1::encode_metadata(record);
  ASSERT_TRUE(bytes.has_value());
  const auto decoded = decode_metadata(*bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(VectorIndexConfig::has_same_physical_contract(decoded->config, metadata.config));
  EXPECT_EQ(decoded->entry_point, metadata.entry_point);
  EXPECT_EQ(decoded->max_layer, metadata.max_layer);
  EXPECT_EQ(decoded->populated_marker, metadata.populated_marker);
  EXPECT_EQ(decoded->to_record(), record);
}

TEST(DecodeMetadata, ErrorTextsOfTheArchive) {
  EXPECT_EQ(decode_metadata({}).error(), "Empty metadata data");
  const std::vector<std::uint8_t> short_value(10, 0);
  EXPECT_TRUE(
      decode_metadata(short_value).error().starts_with("Failed to access archived metadata: "));
}

}  // namespace
}  // namespace quarn::db::search::vector
