// Values of index rows: the field codec, index record values and the global
// metadata values.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/encoding/v1/values/index_v2/codec.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "encoding/test_util.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

using quarn::testing_support::error_of;

namespace quarn::db::encoding::v1::values::index_v2 {
namespace {

namespace m = index_model;
using testing::be64;
using testing::ByteVec;
using testing::bytes_of;
using testing::concat;
using testing::repeat;
using testing::text;
using E = EncodingError;
using MV = IndexV2MetadataValue;

ByteVec be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
ByteVec be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

const ByteVec kOp = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
const TenantId kTenant{0x0102030405060708, 0x090A0B0C0D0E0F10};

m::IndexOperationId op_id(const ByteVec& bytes = kOp) {
  base::Uuid::ByteArray a;
  std::copy(bytes.begin(), bytes.end(), a.begin());
  return m::IndexOperationId(base::Uuid(a));
}

m::IndexComponent component(std::string_view field, std::string_view value) {
  auto c = m::IndexComponent::try_new(field, value);
  if (!c) std::abort();
  return std::move(*c);
}

// A value as the list of its fields, so that a test can cut it inside any
// one of them and know which field it cut.
class Fields {
 public:
  Fields& raw(ByteVec bytes) {
    parts_.push_back(std::move(bytes));
    return *this;
  }
  Fields& u8(std::uint8_t v) { return raw({v}); }
  Fields& u32(std::uint32_t v) { return raw(be32(v)); }
  Fields& u64(std::uint64_t v) { return raw(be64(v)); }
  // A string: its length, then its bytes, as two fields.
  Fields& str(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())).raw(text(s)); }
  Fields& append(const Fields& other) {
    parts_.insert(parts_.end(), other.parts_.begin(), other.parts_.end());
    return *this;
  }
  ByteVec bytes() const {
    ByteVec out;
    for (const auto& p : parts_) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  const std::vector<ByteVec>& parts() const { return parts_; }

 private:
  std::vector<ByteVec> parts_;
};

// The fields of the bytes of an index record of each family, with the
// defaults of a valid record; a test changes one field at a time.
struct SecondaryRecord {
  std::uint8_t kind = 1;
  std::uint8_t family = 1;
  std::string identity_label = "a";
  std::string identity_property = "b";
  std::uint8_t variant = 1;
  std::string label = "a";
  std::string property = "b";
  ByteVec flag = {1};
  std::uint8_t state = 1;
  // The physical generation's tag (none for a dropped record) and the rest
  // of the state body.
  std::optional<std::uint8_t> physical_tag = 1;
  ByteVec state_rest = be64(1);

  Fields fields() const {
    Fields f;
    f.raw({1, kind}).u64(7).u8(family).u8(1).str(identity_label).str(identity_property);
    f.u8(1).u8(variant).str(label).str(property);
    if (!flag.empty()) f.raw(flag);
    f.u64(1).u8(state);
    if (physical_tag) f.u8(*physical_tag);
    if (!state_rest.empty()) f.raw(state_rest);
    return f.raw(kOp);
  }
  ByteVec bytes() const { return fields().bytes(); }
};

// Cosine on 3 dimensions, the runtime defaults, one physical index (9).
struct VectorRecord {
  std::string label = "v";
  std::string property = "emb";
  std::optional<std::string> tenant = std::nullopt;
  ByteVec tenant_tag = {};  // overrides the option tag when set
  std::uint32_t dimension = 3;
  std::uint8_t metric = 1;
  std::uint8_t codec = 1;
  std::uint32_t ml = 0x3EB8AA3B;
  std::uint32_t simhash = 43;
  std::uint32_t sampling = 0x3F4CCCCD;
  std::uint8_t adaptive = 1;
  std::uint32_t failure = 0x3DCCCCCD;
  bool physical_id = true;
  std::uint32_t descriptor_dimension = 3;
  ByteVec descriptor = {1, 1, 1, 1};  // metric, codec, score semantic, policy

  Fields body() const {
    Fields f;
    f.u8(1).str(label).str(property);
    if (!tenant_tag.empty()) {
      f.raw(tenant_tag);
    } else if (tenant) {
      f.u8(1).str(*tenant);
    } else {
      f.u8(0);
    }
    f.u32(dimension).u8(metric).u8(codec).u32(16).u32(32).u32(200).u32(ml).u32(simhash).u32(sampling);
    return f.u8(adaptive).u32(failure);
  }
  Fields fields() const {
    Fields f;
    f.raw({1, 1}).u64(7).u8(3).u8(1).str(label.empty() ? "v" : label).str(property).u8(2).append(body());
    f.u64(1).u8(1).u8(2).u64(1);
    if (physical_id) {
      f.u8(1).u64(9);
    } else {
      f.u8(2);
    }
    f.u32(descriptor_dimension);
    for (const std::uint8_t b : descriptor) f.u8(b);
    return f.raw(kOp);
  }
  ByteVec bytes() const { return fields().bytes(); }
};

struct TextRecord {
  std::uint8_t analyzer = 1;
  Fields fields() const {
    Fields f;
    f.raw({1, 1}).u64(7).u8(4).u8(2).str("doc").str("body").u8(3).u8(2).str("doc").str("body");
    f.u8(1).str("tenant").u8(analyzer).u8(1);
    return f.u64(3).u8(2).u8(3).u64(2).raw(kOp);
  }
  ByteVec bytes() const { return fields().bytes(); }
};

Fields operation_pointer(bool tenant, std::uint64_t generation = 5, std::uint64_t revision = 6) {
  Fields f;
  f.raw({1, 4});
  if (tenant) {
    f.u8(1).raw(concat({be64(kTenant.high), be64(kTenant.low)}));
  } else {
    f.u8(0);
  }
  return f.u64(4).u64(generation).u64(revision);
}

// Readers under test, each answering the error or nothing when the bytes are
// accepted whole. Accepted record and metadata values must also re-encode
// to the very same bytes.
using Reader = std::function<std::optional<E>(base::ByteView)>;

template <class F>
Reader field_reader(F take) {
  return [take](base::ByteView bytes) -> std::optional<E> {
    ValueDecoder decoder(bytes);
    const auto value = take(decoder);
    if (!value) return value.error();
    if (auto done = decoder.finish(); !done) return done.error();
    return std::nullopt;
  };
}

std::optional<E> read_record(base::ByteView bytes) {
  const auto record = decode_index_record(bytes);
  if (!record) return record.error();
  EXPECT_EQ(bytes_of(encode_index_record(*record)), bytes_of(bytes));
  return std::nullopt;
}

std::optional<E> read_metadata(base::ByteView bytes) {
  const auto value = decode_metadata_value(bytes);
  if (!value) return value.error();
  EXPECT_EQ(bytes_of(encode_metadata_value(*value)), bytes_of(bytes));
  return std::nullopt;
}

const Reader kRecord = read_record;
const Reader kMetadata = read_metadata;
const Reader kOption = field_reader([](ValueDecoder& d) { return d.take_option([](ValueDecoder& r) { return r.take_u8(); }); });
const Reader kBool = field_reader([](ValueDecoder& d) { return d.take_bool(); });
const Reader kCursor = field_reader([](ValueDecoder& d) { return d.take_bytes(kMaxCursorLength); });
const Reader kDescriptor = field_reader([](ValueDecoder& d) { return take_vector_descriptor(d); });
const Reader kLane = field_reader([](ValueDecoder& d) { return take_secondary_lane(d); });
const Reader kF32 = field_reader([](ValueDecoder& d) { return d.take_f32(); });
const Reader kRangeValue = field_reader([](ValueDecoder& d) { return take_canonical_secondary_value(d); });
const Reader kPhysical = field_reader([](ValueDecoder& d) { return take_physical_generation(d); });

E custom(std::string message) { return E::custom(std::move(message)); }

// ---- Worked bytes

TEST(IndexRecordValue, WorkedExampleEncodesByteForByte) {
  const ByteVec expected = concat({{0x01, 0x01},
                                   {0, 0, 0, 0, 0, 0, 0, 7},
                                   {0x01, 0x01, 0, 0, 0, 1, 0x61, 0, 0, 0, 1, 0x62},
                                   {0x01},
                                   {0x01},
                                   {0, 0, 0, 1, 0x61},
                                   {0, 0, 0, 1, 0x62},
                                   {0x01},
                                   {0, 0, 0, 0, 0, 0, 0, 1},
                                   {0x01},
                                   {0x01},
                                   {0, 0, 0, 0, 0, 0, 0, 1},
                                   kOp});
  const auto definition =
      m::ValidatedSecondaryIndexDefinition::node_equality(component("label", "a"), component("property", "b"), true);
  const auto record = m::IndexRecordV2::building(m::IndexId(7), definition, 1,
                                                 m::PhysicalGeneration::Secondary{m::IndexGenerationId(1)}, op_id());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(bytes_of(encode_index_record(*record)), expected);
  EXPECT_EQ(SecondaryRecord().bytes(), expected);
  const auto decoded = decode_index_record(expected);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
  EXPECT_EQ(*decoded, *record);
}

TEST(MetadataValue, WorkedBytesOfEveryKind) {
  const auto tenant = DataScope::tenant(kTenant);
  const auto unscoped = DataScope::legacy_unscoped();
  const ByteVec tenant_bytes = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    MV value;
    ByteVec bytes;
  };
  const Case cases[] = {
      {MV::StorageMarker{2}, {0x01, 0x01, 0x00, 0x02}},
      {MV::LogicalIndexWatermark{m::IndexId(1)}, {0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 1}},
      {MV::VectorPhysicalWatermark{m::VectorPhysicalIndexId(0x0102)}, {0x01, 0x03, 0, 0, 0, 0, 0, 0, 1, 2}},
      {MV::OperationPointer{unscoped, m::IndexId(4), m::IndexGenerationId(5), 6},
       concat({{1, 4, 0}, be64(4), be64(5), be64(6)})},
      {MV::OperationPointer{tenant, m::IndexId(4), m::IndexGenerationId(5), 6},
       concat({{1, 4}, tenant_bytes, be64(4), be64(5), be64(6)})},
      {MV::UploadPointer{unscoped, m::IndexId(4), m::IndexGenerationId(5), 6},
       concat({{1, 5, 0}, be64(4), be64(5), be64(6)})},
      {MV::UploadPointer{tenant, m::IndexId(4), m::IndexGenerationId(5), 6},
       concat({{1, 5}, tenant_bytes, be64(4), be64(5), be64(6)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("kind {}", c.value.kind()));
    EXPECT_EQ(bytes_of(encode_metadata_value(c.value)), c.bytes);
    const auto decoded = decode_metadata_value(c.bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
    EXPECT_EQ(*decoded, c.value);
  }
  EXPECT_EQ(encode_metadata_value(cases[3].value).size(), 27u);
  EXPECT_EQ(encode_metadata_value(cases[4].value).size(), 43u);
}

TEST(IndexRecordValue, VectorBytesAgreeWithPythonStructOracle) {
  // Python's struct writes a tenant vector record with a euclidean
  // descriptor from the field values alone.
  const std::string oracle = quarn::testing::run_python_code(R"(
import struct
s = lambda t: struct.pack('>I', len(t.encode())) + t.encode()
op = bytes.fromhex('67e5504410b1426f9247bb680e5fe0c8')
body = bytes([2]) + s('Doc') + s('emb') + bytes([1]) + s('tenant') + struct.pack('>IBBIIIfIf?f', 8, 2, 1, 4, 8, 50, 0.5, 64, 0.25, False, 1e-6)
value = bytes([1, 1]) + struct.pack('>Q', 11) + bytes([3, 2]) + s('Doc') + s('emb') + bytes([2]) + body
value += struct.pack('>QBBQB', 12, 1, 2, 3, 2) + struct.pack('>IBBBB', 8, 2, 1, 2, 0) + op
print(value.hex())
)");
  m::VectorIndexSettings settings{.dimension = 8,
                                  .metric = ast::VectorDistanceMetric::Euclidean,
                                  .m = 4,
                                  .m0 = 8,
                                  .ef_construction = 50,
                                  .ml = 0.5f,
                                  .simhash_threshold = 64,
                                  .sampling_ratio = 0.25f,
                                  .adaptive_enabled = false,
                                  .adaptive_failure_probability = 1e-6f};
  auto definition =
      m::ValidatedVectorIndexDefinition::try_new(m::IndexElementKind::Edge, "Doc", "emb", "tenant", settings);
  ASSERT_TRUE(definition.has_value());
  const m::PhysicalGeneration physical = m::PhysicalGeneration::Vector{
      m::IndexGenerationId(3), std::nullopt, m::VectorPhysicalDescriptor::for_definition(*definition)};
  auto record = m::IndexRecordV2::building(m::IndexId(11), *definition, 12, physical, op_id());
  ASSERT_TRUE(record.has_value());
  std::string ours;
  for (const std::uint8_t b : encode_index_record(*record)) ours += fmt::format("{:02x}", b);
  EXPECT_EQ(ours + "\n", oracle);
}

// ---- Refusals

TEST(IndexV2Values, MalformedBytesFailWithTheirExactError) {
  struct Case {
    const char* name;
    Reader reader;
    ByteVec bytes;
    std::optional<E> error;  // nothing: accepted
  };
  const ByteVec example = SecondaryRecord().bytes();
  const auto with_byte = [](ByteVec bytes, std::size_t at, std::uint8_t b) {
    bytes[at] = b;
    return bytes;
  };
  const auto cut = [](ByteVec bytes, std::size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
  };
  const std::string long_label(65535, 'a');
  const std::string too_long_label(65536, 'a');
  // The identity label of the worked example is its first string: its
  // length at 12, its byte at 16.
  const ByteVec oversized = concat({ByteVec(example.begin(), example.begin() + 12), be32(65536),
                                    text(too_long_label), ByteVec(example.begin() + 17, example.end())});
  const ByteVec four_gib = concat({ByteVec(example.begin(), example.begin() + 12), be32(0xFFFFFFFF),
                                   ByteVec(example.begin() + 16, example.end())});
  const auto prefix = [](const ByteVec& bytes, std::size_t n) { return ByteVec(bytes.begin(), bytes.begin() + n); };
  const ByteVec codec_zero = VectorRecord{.codec = 0}.bytes();
  // In the default vector record the codec byte ends at 45 and the body,
  // with its last float, at 74.
  const ByteVec codec_zero_cut = prefix(codec_zero, 45);
  const ByteVec simhash = VectorRecord{.simhash = 65}.bytes();
  const std::string simhash_message = "invalid V2 vector setting simhash_threshold: exceeds SimHash bit width";
  const auto descriptor = [](std::uint32_t dimension, ByteVec rest) { return concat({be32(dimension), rest}); };

  const Case cases[] = {
      // Header and trailing bytes.
      {"1-byte value", kRecord, {0x01}, E::buffer_too_short(2, 1)},
      {"empty value", kMetadata, {}, E::buffer_too_short(2, 0)},
      {"version 0x02", kRecord, with_byte(example, 0, 2), custom("unsupported V2 value version 0x02")},
      {"version 0x00", kMetadata, {0, 1, 0, 2}, custom("unsupported V2 value version 0x00")},
      {"record kind 2", kRecord, with_byte(example, 1, 2), custom("unknown V2 index record kind discriminant 0x02")},
      {"two trailing bytes", kRecord, concat({example, {0, 0}}), custom("V2 value has 2 trailing bytes")},
      {"one trailing byte", kMetadata, {1, 1, 0, 2, 9}, custom("V2 value has 1 trailing bytes")},
      // Primitive forms.
      {"option tag 2", kOption, {2, 5}, custom("noncanonical V2 option tag 0x02")},
      {"option absent", kOption, {0}, std::nullopt},
      {"option cut", kOption, {}, E::buffer_too_short(1, 0)},
      {"bool 0xff", kBool, {0xff}, custom("noncanonical V2 boolean 0xff")},
      {"bool 0xff in a record", kRecord, with_byte(example, 34, 0xff), custom("noncanonical V2 boolean 0xff")},
      {"string of 65535 bytes",
       kRecord,
       SecondaryRecord{.identity_label = long_label, .label = long_label}.bytes(),
       std::nullopt},
      {"string of 65536 bytes, all present", kRecord, oversized,
       custom("V2 field length 65536 exceeds maximum 65535")},
      {"string length of 4 GiB", kRecord, four_gib, custom("V2 field length 4294967295 exceeds maximum 65535")},
      {"cursor of 1 MiB", kCursor, concat({be32(1048576), repeat(7, 1048576)}), std::nullopt},
      {"cursor of 1 MiB + 1", kCursor, concat({be32(1048577), repeat(7, 1048577)}),
       custom("V2 field length 1048577 exceeds maximum 1048576")},
      {"cursor longer than its bytes", kCursor, concat({be32(5), repeat(7, 3)}), E::buffer_too_short(5, 3)},
      {"range value of 16 MiB + 1", kRangeValue, concat({{2}, be32(16777217)}),
       custom("V2 field length 16777217 exceeds maximum 16777216")},
      {"secondary value form 3", kRangeValue, {3}, custom("unknown V2 canonical secondary value discriminant 0x03")},
      {"equality value cut", kRangeValue, {1, 0, 0, 0}, E::buffer_too_short(8, 3)},
      // Floats by their bits.
      {"f32 infinity", kF32, be32(0x7F800000), custom("V2 float must be finite")},
      {"f32 negative infinity", kF32, be32(0xFF800000), custom("V2 float must be finite")},
      {"f32 NaN", kF32, be32(0x7FC00000), custom("V2 float must be finite")},
      {"f32 negative zero", kF32, be32(0x80000000), std::nullopt},
      {"f32 largest subnormal", kF32, be32(0x007FFFFF), std::nullopt},
      {"ml infinity in a record", kRecord, VectorRecord{.ml = 0x7F800000}.bytes(), custom("V2 float must be finite")},
      {"sampling ratio negative zero", kRecord, VectorRecord{.sampling = 0x80000000}.bytes(), std::nullopt},
      {"sampling ratio subnormal", kRecord, VectorRecord{.sampling = 0x00000001}.bytes(), std::nullopt},
      // Vector descriptors.
      {"descriptor cosine", kDescriptor, descriptor(3, {1, 1, 1, 1}), std::nullopt},
      {"descriptor euclidean", kDescriptor, descriptor(3, {2, 1, 2, 0}), std::nullopt},
      {"descriptor manhattan", kDescriptor, descriptor(3, {3, 1, 3, 0}), std::nullopt},
      {"descriptor cosine without norm policy", kDescriptor, descriptor(3, {1, 1, 1, 0}),
       custom("vector physical descriptor does not match its validated definition")},
      {"descriptor euclidean scored as manhattan", kDescriptor, descriptor(3, {2, 1, 3, 0}),
       custom("vector physical descriptor does not match its validated definition")},
      {"descriptor codec 2", kDescriptor, descriptor(3, {1, 2, 1, 0}),
       custom("unknown V2 active vector codec discriminant 0x02")},
      {"descriptor metric 4", kDescriptor, descriptor(3, {4, 1, 1, 1}),
       custom("unknown V2 vector metric discriminant 0x04")},
      {"descriptor score semantic 0", kDescriptor, descriptor(3, {1, 1, 0, 1}),
       custom("unknown V2 vector score semantic discriminant 0x00")},
      {"descriptor norm policy 2", kDescriptor, descriptor(3, {1, 1, 1, 2}),
       custom("unknown V2 cosine norm policy discriminant 0x02")},
      {"descriptor dimension 0", kDescriptor, descriptor(0, {2, 1, 2, 0}),
       custom("invalid V2 vector setting descriptor dimension: must be non-zero")},
      {"descriptor dimension 0 and a bad combination", kDescriptor, descriptor(0, {2, 1, 2, 1}),
       custom("invalid V2 vector setting descriptor dimension: must be non-zero")},
      {"physical generation tag 4", kPhysical, concat({{4}, be64(1)}),
       custom("unknown V2 physical generation discriminant 0x04")},
      {"vector layout 3", kPhysical, concat({{2}, be64(1), {3}}),
       custom("unknown V2 vector physical layout discriminant 0x03")},
      {"vector layout missing", kPhysical, concat({{2}, be64(1)}), E::buffer_too_short(1, 0)},
      {"vector physical index id 0", kPhysical, concat({{2}, be64(1), {1}, be64(0)}),
       custom("vector physical index ID must be non-zero")},
      {"lane 8", kLane, {8}, E::invalid_key("unknown V2 secondary lane 0x08")},
      {"lane 7", kLane, {7}, std::nullopt},
      // Definition bodies.
      {"definition tag 4", kRecord, with_byte(example, 22, 4), custom("unknown V2 definition discriminant 0x04")},
      {"secondary variant 5", kRecord, with_byte(example, 23, 5),
       custom("unknown V2 secondary definition discriminant 0x05")},
      {"identity family 5", kRecord, with_byte(example, 10, 5), custom("unknown V2 identity family discriminant 0x05")},
      {"identity element kind 3", kRecord, with_byte(example, 11, 3),
       custom("unknown V2 element kind discriminant 0x03")},
      {"range direction 3", kRecord, SecondaryRecord{.family = 2, .variant = 2, .flag = {3}}.bytes(),
       custom("unknown V2 range direction discriminant 0x03")},
      {"vector codec byte 0", kRecord, codec_zero, custom("unsupported V2 production vector codec")},
      {"vector codec byte 0, value ends after it", kRecord, codec_zero_cut,
       custom("unsupported V2 production vector codec")},
      {"vector metric 0", kRecord, VectorRecord{.metric = 0}.bytes(),
       custom("unknown V2 vector metric discriminant 0x00")},
      {"simhash 65", kRecord, simhash, custom(simhash_message)},
      {"simhash 65, value cut in the last float", kRecord, prefix(simhash, 73), E::buffer_too_short(4, 3)},
      {"simhash 65, read after every field: a bad boolean wins", kRecord,
       VectorRecord{.simhash = 65, .adaptive = 2}.bytes(), custom("noncanonical V2 boolean 0x02")},
      {"vector tenant option tag 2", kRecord, VectorRecord{.tenant_tag = {2}}.bytes(),
       custom("noncanonical V2 option tag 0x02")},
      {"vector empty body label and dimension 0: settings first", kRecord,
       VectorRecord{.label = "", .dimension = 0}.bytes(),
       custom("invalid V2 vector setting dimension: must be non-zero")},
      {"text analyzer 4", kRecord, TextRecord{.analyzer = 4}.bytes(),
       custom("unknown V2 text analyzer discriminant 0x04")},
      {"text analyzer 3", kRecord, TextRecord{.analyzer = 3}.bytes(), std::nullopt},
      {"secondary empty property", kRecord, SecondaryRecord{.property = ""}.bytes(),
       custom("index property must not be empty")},
      {"secondary empty property, then a bad boolean", kRecord, SecondaryRecord{.property = "", .flag = {9}}.bytes(),
       custom("index property must not be empty")},
      {"identity empty label", kRecord, SecondaryRecord{.identity_label = ""}.bytes(),
       custom("index label must not be empty")},
      // Record rules.
      {"index id 0", kRecord, concat({{1, 1}, be64(0), ByteVec(example.begin() + 10, example.end())}),
       custom("index ID must be non-zero")},
      {"revision 0", kRecord,
       concat({ByteVec(example.begin(), example.begin() + 35), be64(0), ByteVec(example.begin() + 43, example.end())}),
       custom("index revision must be non-zero")},
      {"nil operation id", kRecord, concat({cut(example, 16), repeat(0, 16)}),
       custom("index operation ID must be a non-nil UUID")},
      {"identity says range, definition node equality", kRecord, SecondaryRecord{.family = 2}.bytes(),
       custom("index identity does not match its validated definition")},
      {"dropped generation 0", kRecord, SecondaryRecord{.state = 5, .physical_tag = std::nullopt, .state_rest = be64(0)}.bytes(),
       custom("index generation ID must be non-zero")},
      {"dropped, any family", kRecord, SecondaryRecord{.state = 5, .physical_tag = std::nullopt, .state_rest = be64(4)}.bytes(),
       std::nullopt},
      {"text physical generation for a secondary index", kRecord,
       SecondaryRecord{.physical_tag = 3}.bytes(),
       custom("physical generation family does not match the index definition")},
      {"tenant vector with a physical id", kRecord, VectorRecord{.tenant = "t"}.bytes(),
       custom("vector physical layout does not match its validated definition")},
      {"vector without tenant or physical id, descriptor wrong too", kRecord,
       VectorRecord{.physical_id = false, .descriptor_dimension = 4}.bytes(),
       custom("vector physical layout does not match its validated definition")},
      {"descriptor dimension differs from the definition", kRecord, VectorRecord{.descriptor_dimension = 4}.bytes(),
       custom("vector physical descriptor does not match its validated definition")},
      {"state tag 6", kRecord, SecondaryRecord{.state = 6, .physical_tag = std::nullopt, .state_rest = {}}.bytes(),
       custom("unknown V2 index state discriminant 0x06")},
      {"state tag missing", kRecord, prefix(example, 43), E::buffer_too_short(1, 0)},
      // Metadata values.
      {"marker 01 01 00 00", kMetadata, {1, 1, 0, 0}, custom("index storage version must be non-zero")},
      {"marker 01 01 00", kMetadata, {1, 1, 0}, E::buffer_too_short(2, 1)},
      {"watermark 0", kMetadata, concat({{1, 2}, be64(0)}), custom("index ID must be non-zero")},
      {"vector watermark 0", kMetadata, concat({{1, 3}, be64(0)}), custom("vector physical index ID must be non-zero")},
      {"vector watermark cut", kMetadata, {1, 3, 0, 0}, E::buffer_too_short(8, 2)},
      {"scope tag 1 with 15 bytes", kMetadata, concat({{1, 4, 1}, repeat(1, 15)}), E::buffer_too_short(16, 15)},
      {"scope tag 2", kMetadata, concat({{1, 4, 2}, repeat(1, 24)}), custom("unknown V2 scope discriminant 0x02")},
      {"scope missing", kMetadata, {1, 5}, E::buffer_too_short(1, 0)},
      {"operation pointer generation 0, revision cut", kMetadata, cut(operation_pointer(false, 0).bytes(), 8),
       custom("index generation ID must be non-zero")},
      {"operation pointer revision 0", kMetadata, operation_pointer(true, 5, 0).bytes(),
       custom("index operation revision must be non-zero")},
      {"upload pointer revision 0", kMetadata, concat({{1, 5, 0}, be64(4), be64(5), be64(0)}),
       custom("text intent revision must be non-zero")},
      {"kind 6", kMetadata, {1, 6, 0, 0}, custom("unknown V2 metadata value discriminant 0x06")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<E> got = c.reader(c.bytes);
    if (c.error) {
      ASSERT_TRUE(got.has_value()) << "accepted";
      EXPECT_EQ(*got, *c.error) << got->debug();
    } else {
      EXPECT_FALSE(got.has_value()) << got->debug();
    }
  }
  EXPECT_EQ(E::invalid_key("unknown V2 secondary lane 0x08").to_string(),
            "Invalid key: unknown V2 secondary lane 0x08");
}

TEST(IndexV2Values, InvalidUtf8InAStringIsInvalidUtf8) {
  for (const ByteVec& bad : {ByteVec{0xff}, ByteVec{0xc3}, ByteVec{0xed, 0xa0, 0x80}}) {
    const ByteVec bytes = concat({be32(static_cast<std::uint32_t>(bad.size())), bad});
    ValueDecoder decoder(bytes);
    EXPECT_EQ(error_of(decoder.take_string()).kind(), E::Kind::InvalidUtf8);
  }
  const ByteVec record = SecondaryRecord{.label = "\xc3"}.bytes();
  EXPECT_EQ(error_of(decode_index_record(record)).kind(), E::Kind::InvalidUtf8);
}

TEST(IndexV2Values, DecodedValuesKeepTheirDetails) {
  const auto text = decode_index_record(TextRecord{.analyzer = 3}.bytes());
  ASSERT_TRUE(text.has_value()) << text.error().debug();
  ASSERT_NE(text->definition().text(), nullptr);
  EXPECT_EQ(text->definition().text()->analyzer(), config::TextAnalyzerKind::WhitespaceLowercase);
  EXPECT_EQ(text->definition().text()->tenant_property()->value(), "tenant");
  EXPECT_EQ(text->definition().text()->element_kind(), m::IndexElementKind::Edge);

  const auto range = decode_index_record(SecondaryRecord{.family = 2, .variant = 2, .flag = {2}}.bytes());
  ASSERT_TRUE(range.has_value()) << range.error().debug();
  EXPECT_EQ(range->definition().secondary()->direction(), ast::RangeIndexDirection::Desc);

  const auto negative_zero = decode_index_record(VectorRecord{.sampling = 0x80000000}.bytes());
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_EQ(std::bit_cast<std::uint32_t>(negative_zero->definition().vector()->settings().sampling_ratio),
            0x80000000u);
}

// ---- Truncation

TEST(IndexV2Values, EveryCutReportsTheWidthOfTheFieldItCuts) {
  struct Value {
    const char* name;
    Reader reader;
    Fields fields;
  };
  Fields marker;
  marker.raw({1, 1}).raw(be16(2));
  Fields upload_pointer;
  upload_pointer.raw({1, 5}).u8(0).u64(1).u64(2).u64(3);
  const Value values[] = {
      {"secondary record", kRecord, SecondaryRecord().fields()},
      {"node range record", kRecord, SecondaryRecord{.family = 2, .variant = 2, .flag = {1}}.fields()},
      {"tenant vector record", kRecord, VectorRecord{.tenant = "t", .physical_id = false}.fields()},
      {"text record", kRecord, TextRecord().fields()},
      {"dropped record", kRecord, SecondaryRecord{.state = 5, .physical_tag = std::nullopt, .state_rest = be64(4)}.fields()},
      {"storage marker", kMetadata, marker},
      {"tenant operation pointer", kMetadata, operation_pointer(true)},
      {"upload pointer", kMetadata, upload_pointer},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.name);
    const ByteVec whole = v.fields.bytes();
    ASSERT_FALSE(v.reader(whole).has_value()) << v.reader(whole)->debug();
    std::size_t start = 0;
    for (const ByteVec& part : v.fields.parts()) {
      for (std::size_t in = 0; in < part.size(); ++in) {
        const ByteVec prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(start + in));
        SCOPED_TRACE(fmt::format("cut at {}", prefix.size()));
        const std::optional<E> got = v.reader(prefix);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, E::buffer_too_short(part.size(), in)) << got->debug();
      }
      start += part.size();
    }
    EXPECT_EQ(start, whole.size());
  }
}

// ---- Canonical form

class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t non_zero() { return std::uniform_int_distribution<std::uint64_t>(1, ~0ull)(rng_); }
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 1; }
  float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng_); }

  std::string text() {
    static constexpr std::string_view kPieces[] = {"a", "Z", "0", " ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                                   "\x1f", "_"};
    std::string out;
    const std::size_t n = 1 + below(12);
    for (std::size_t i = 0; i < n; ++i) out += kPieces[below(std::size(kPieces))];
    return out;
  }
  std::optional<std::string> maybe_text() { return coin() ? std::optional<std::string>(text()) : std::nullopt; }

  m::IndexOperationId operation_id() {
    base::Uuid::ByteArray bytes;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(below(256));
    bytes[15] |= 1;
    return m::IndexOperationId(base::Uuid(bytes));
  }
  DataScope scope() {
    return coin() ? DataScope::legacy_unscoped() : DataScope::tenant(TenantId{below(~0ull), below(~0ull)});
  }

  m::ValidatedDynamicIndexDefinition definition() {
    const auto kind = coin() ? m::IndexElementKind::Node : m::IndexElementKind::Edge;
    switch (below(3)) {
      case 0: {
        using D = m::ValidatedSecondaryIndexDefinition;
        auto label = component("label", text());
        auto property = component("property", text());
        const auto direction = coin() ? ast::RangeIndexDirection::Asc : ast::RangeIndexDirection::Desc;
        switch (below(4)) {
          case 0: return D::node_equality(label, property, coin());
          case 1: return D::node_range(label, property, direction);
          case 2: return D::edge_equality(label, property);
          default: return D::edge_range(label, property, direction);
        }
      }
      case 1: {
        m::VectorIndexSettings s{
            .dimension = static_cast<std::uint32_t>(1 + below(4096)),
            .metric = static_cast<ast::VectorDistanceMetric>(below(3)),
            .m = static_cast<std::uint32_t>(1 + below(64)),
            .m0 = static_cast<std::uint32_t>(1 + below(128)),
            .ef_construction = static_cast<std::uint32_t>(1 + below(1000)),
            .ml = 1e-3f + unit(),
            .simhash_threshold = static_cast<std::uint32_t>(below(65)),
            .sampling_ratio = coin() ? unit() : (coin() ? -0.0f : 1.0f),
            .adaptive_enabled = coin(),
            .adaptive_failure_probability = coin() ? 1e-6f : 0.5f * unit() + 1e-6f,
        };
        auto d = m::ValidatedVectorIndexDefinition::try_new(kind, text(), text(), maybe_text(), s);
        if (!d) std::abort();
        return std::move(*d);
      }
      default: {
        auto d = m::ValidatedTextIndexDefinition::try_new(kind, text(), text(), maybe_text(),
                                                          static_cast<config::TextAnalyzerKind>(below(3)), coin());
        if (!d) std::abort();
        return std::move(*d);
      }
    }
  }

  m::PhysicalGeneration physical(const m::ValidatedDynamicIndexDefinition& definition) {
    const m::IndexGenerationId generation(non_zero());
    if (definition.secondary()) return m::PhysicalGeneration::Secondary{generation};
    if (definition.text()) return m::PhysicalGeneration::Text{generation};
    const auto& vector = *definition.vector();
    std::optional<m::VectorPhysicalIndexId> id;
    if (!vector.tenant_property()) id = m::VectorPhysicalIndexId(non_zero());
    return m::PhysicalGeneration::Vector{generation, id, m::VectorPhysicalDescriptor::for_definition(vector)};
  }

  m::IndexRecordV2 record() {
    auto definition = this->definition();
    const auto op = operation_id();
    auto physical = this->physical(definition);
    std::optional<m::IndexState> state;
    switch (below(5)) {
      case 0: state = m::IndexState::Building{op, physical}; break;
      case 1: state = m::IndexState::Active{op, physical}; break;
      case 2: state = m::IndexState::Aborting{op, physical}; break;
      case 3: state = m::IndexState::Dropping{op, physical}; break;
      default: state = m::IndexState::Dropped{op, m::IndexGenerationId(non_zero())}; break;
    }
    auto identity = definition.identity();
    auto record = m::IndexRecordV2::try_new(m::IndexId(non_zero()), identity, definition, non_zero(), *state);
    if (!record) std::abort();
    return std::move(*record);
  }

  MV metadata() {
    switch (below(5)) {
      case 0: return MV::StorageMarker{static_cast<std::uint16_t>(1 + below(65535))};
      case 1: return MV::LogicalIndexWatermark{m::IndexId(non_zero())};
      case 2: return MV::VectorPhysicalWatermark{m::VectorPhysicalIndexId(non_zero())};
      case 3: return MV::OperationPointer{scope(), m::IndexId(non_zero()), m::IndexGenerationId(non_zero()), non_zero()};
      default: return MV::UploadPointer{scope(), m::IndexId(non_zero()), m::IndexGenerationId(non_zero()), non_zero()};
    }
  }

 private:
  std::mt19937_64 rng_;
};

TEST(IndexV2Values, RandomValuesRoundTrip) {
  RandomValues random(43);
  for (int i = 0; i < 2000; ++i) {
    const m::IndexRecordV2 record = random.record();
    const base::Bytes bytes = encode_index_record(record);
    const auto decoded = decode_index_record(bytes);
    ASSERT_TRUE(decoded.has_value()) << i << ": " << decoded.error().debug();
    ASSERT_EQ(*decoded, record) << i;
    ASSERT_EQ(encode_index_record(*decoded), bytes) << i;

    const MV value = random.metadata();
    const auto metadata = decode_metadata_value(encode_metadata_value(value));
    ASSERT_TRUE(metadata.has_value()) << i << ": " << metadata.error().debug();
    ASSERT_EQ(*metadata, value) << i;
  }
}

TEST(IndexV2Values, EveryAcceptedMutationReencodesToItsBytes) {
  // Single-byte changes of valid values: whatever a decoder accepts must be
  // the canonical bytes of what it returned.
  RandomValues random(7);
  std::mt19937_64 rng(11);
  int accepted = 0;
  for (int i = 0; i < 300; ++i) {
    const ByteVec record = bytes_of(encode_index_record(random.record()));
    const ByteVec metadata = bytes_of(encode_metadata_value(random.metadata()));
    for (const ByteVec* value : {&record, &metadata}) {
      for (int k = 0; k < 20; ++k) {
        ByteVec mutated = *value;
        mutated[rng() % mutated.size()] = static_cast<std::uint8_t>(rng());
        const bool is_record = value == &record;
        const std::optional<E> got = is_record ? read_record(mutated) : read_metadata(mutated);
        if (!got) ++accepted;
      }
    }
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace quarn::db::encoding::v1::values::index_v2
