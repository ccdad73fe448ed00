#include "orvane/schema/term.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/program_fault.h"
#include "schema/schema_helpers.h"
#include "orvane/schema/schema.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using schema_testing::hex;
using schema_testing::fault_text;

using Bytes = std::vector<std::uint8_t>;

const Field kField0 = Field::from_field_id(0);

TEST(Term, FixedBytes) {
  const Term seven = Term::from_field_u64(Field::from_field_id(7), 1);
  EXPECT_EQ(seven.field(), Field::from_field_id(7));
  EXPECT_EQ(hex(seven.serialized_term()), "750000000000000001");
  EXPECT_EQ(hex(seven.serialized_value_bytes()), "0000000000000001");
  EXPECT_EQ(seven.typ(), Type::U64);
  EXPECT_EQ(hex(Term::from_field_text(kField0, "").serialized_term()), "73");
  EXPECT_EQ(hex(Term::from_field_i64(kField0, -1).serialized_term()), "697fffffffffffffff");
  EXPECT_EQ(hex(Term::from_field_i64(kField0, 0).serialized_term()), "698000000000000000");
  EXPECT_EQ(hex(Term::from_field_f64(kField0, -0.0).serialized_term()), "667fffffffffffffff");
  EXPECT_EQ(hex(Term::from_field_f64(kField0, 0.0).serialized_term()), "668000000000000000");
  EXPECT_EQ(hex(Term::from_field_bool(kField0, true).serialized_term()), "6f0000000000000001");
  // -1.5 s is stored as -1 s: truncation toward zero.
  const Term date = Term::from_field_date(kField0, DateTime::from_timestamp_nanos(-1'500'000'000));
  EXPECT_EQ(date.value().as_date(), DateTime::from_timestamp_nanos(-1'000'000'000));
  EXPECT_EQ(hex(Term::from_facet(kField0, Facet::from_encoded(std::string("a\0b", 3))).serialized_term()),
            "68610062");
  Ipv6Addr loopback;
  loopback.octets[15] = 1;
  EXPECT_EQ(hex(Term::from_field_ip_addr(kField0, loopback).serialized_term()),
            "7000000000000000000000000000000001");
}

TEST(Term, EncodingsSortLikeTheirValues) {
  auto sorted_as_bytes = [](const std::vector<Term>& terms) {
    for (std::size_t i = 1; i < terms.size(); ++i) {
      if (!(terms[i - 1].serialized_term() < terms[i].serialized_term())) return false;
    }
    return true;
  };
  EXPECT_TRUE(sorted_as_bytes({Term::from_field_i64(kField0, std::numeric_limits<std::int64_t>::min()),
                               Term::from_field_i64(kField0, -1), Term::from_field_i64(kField0, 0),
                               Term::from_field_i64(kField0, 1),
                               Term::from_field_i64(kField0, std::numeric_limits<std::int64_t>::max())}));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(sorted_as_bytes({Term::from_field_f64(kField0, -inf), Term::from_field_f64(kField0, -1.5),
                               Term::from_field_f64(kField0, -0.0), Term::from_field_f64(kField0, 0.0),
                               Term::from_field_f64(kField0, 2.0), Term::from_field_f64(kField0, inf),
                               Term::from_field_f64(kField0, std::numeric_limits<double>::quiet_NaN())}));
  EXPECT_TRUE(sorted_as_bytes({Term::from_field_date(kField0, DateTime::from_timestamp_nanos(-5'000'000'000)),
                               Term::from_field_date(kField0, DateTime::from_timestamp_nanos(0)),
                               Term::from_field_date(kField0, DateTime::from_timestamp_nanos(3'000'000'000))}));
}

TEST(Term, FloatImagesMatchPythonStruct) {
  // The image is the IEEE bits with the sign bit set (positive) or all bits
  // inverted (negative); Python computes it from struct's packing.
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 1.5, -1.5, 5e-324, -5e-324, 2.2250738585072014e-308,
                                1.7976931348623157e308, -1.7976931348623157e308,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  std::mt19937_64 random(33);
  for (int i = 0; i < 200; ++i) {
    double value;
    do {
      value = std::bit_cast<double>(random());
    } while (std::isnan(value));
    values.push_back(value);
  }
  std::ostringstream input;
  std::string ours;
  for (double value : values) {
    input << fmt::format("{:016x}\n", std::bit_cast<std::uint64_t>(value));
    ours += fmt::format("{:016x}\n", f64_to_u64(value));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(u64_to_f64(f64_to_u64(value))), std::bit_cast<std::uint64_t>(value));
  }
  const std::string code =
      "import struct,sys\n"
      "for line in sys.stdin.read().split():\n"
      "    f = struct.unpack('>d', bytes.fromhex(line))[0]\n"
      "    b = struct.unpack('>Q', struct.pack('>d', f))[0]\n"
      "    image = b ^ (1 << 63) if b >> 63 == 0 else b ^ 0xFFFFFFFFFFFFFFFF\n"
      "    print('%016x' % image)\n";
  EXPECT_EQ(quarn::testing::run_python_code(code, input.str()), ours);
}

TEST(Term, IpTextsMatchPythonIpaddress) {
  std::vector<std::string> hexes = {"00000000000000000000000000000000", "00000000000000000000000000000001",
                                    "00000000000000000000ffff01020304", "00000000000000000000000001020304",
                                    "20010db8000000000001000000000001", "00010000000000010000000000000001",
                                    "00010000000100000001000000010000", "fe800000000000000000000000000000",
                                    "ffffffffffffffffffffffffffffffff", "20010db8000100000000000000000000"};
  std::mt19937_64 random(5);
  for (int i = 0; i < 100; ++i) {
    // Random addresses with many zero groups, so that runs of every length occur.
    std::string text;
    for (int g = 0; g < 8; ++g) text += random() % 2 == 0 ? "0000" : fmt::format("{:04x}", random() % 0x10000);
    hexes.push_back(text);
  }
  std::string input;
  std::string ours;
  for (const std::string& h : hexes) {
    Ipv6Addr addr;
    for (std::size_t i = 0; i < 16; ++i) addr.octets[i] = static_cast<std::uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
    EXPECT_EQ(Ipv6Addr::from_u128(addr.to_u128()), addr);
    input += h + "\n";
    ours += addr.to_string() + "\n";
  }
  const std::string code =
      "import ipaddress,sys\n"
      "for line in sys.stdin.read().split():\n"
      "    a = ipaddress.IPv6Address(bytes.fromhex(line))\n"
      "    print('::ffff:' + str(a.ipv4_mapped) if a.ipv4_mapped else str(a))\n";
  EXPECT_EQ(quarn::testing::run_python_code(code, input), ours);
}

TEST(Term, JsonPaths) {
  SchemaBuilder builder;
  builder.add_field(FieldEntry("attrs", FieldType::json_object({})));
  builder.add_text_field("body", {});
  const Schema schema = std::move(builder).build();
  const Term nested = Term::from_field_u64(kField0, 9);
  const Term json = Term::from_field_json(kField0, "a\x01" "b", nested.value());
  EXPECT_EQ(hex(json.serialized_term()), "6a610162" "00" "750000000000000009");
  EXPECT_EQ(json.get_json_path(), "a\x01" "b");
  EXPECT_EQ(json.get_full_path(schema), "attrs.a\x01" "b");
  EXPECT_EQ(json.debug(), "Term(field=0, type=Json, path=a.b, type=U64, 9)");
  EXPECT_EQ(json.value().value_bytes_payload(), (Bytes{0, 0, 0, 0, 0, 0, 0, 9}));
  const Term text = Term::from_field_text(Field::from_field_id(1), "x");
  EXPECT_EQ(text.get_json_path(), std::nullopt);
  EXPECT_EQ(text.get_full_path(schema), "body");
  // Without a 0x00 there is no path, and the payload is everything after
  // the type code; a path without a nested type code has no payload.
  const Term no_zero = Term::from_field_typed_bytes(kField0, Type::Json, Bytes{'a', 'b'});
  EXPECT_EQ(no_zero.get_json_path(), std::nullopt);
  EXPECT_EQ(no_zero.value().value_bytes_payload(), (Bytes{'a', 'b'}));
  EXPECT_EQ(no_zero.get_full_path(schema), "attrs");
  const Term cut = Term::from_field_typed_bytes(kField0, Type::Json, Bytes{'a', 0});
  EXPECT_EQ(cut.value().value_bytes_payload(), std::nullopt);
  EXPECT_EQ(cut.debug(), "Term(field=0, type=Json, )");
}

TEST(Term, DebugTexts) {
  Ipv6Addr mapped;
  mapped.octets[10] = 0xff;
  mapped.octets[11] = 0xff;
  mapped.octets[12] = 10;
  mapped.octets[15] = 1;
  const std::vector<std::pair<Term, std::string>> cases = {
      {Term::from_field_text(Field::from_field_id(3), "say \"hi\"\n"), R"(Term(field=3, type=Str, "say \"hi\"\n"))"},
      {Term::from_field_u64(kField0, 12345), "Term(field=0, type=U64, 12345)"},
      {Term::from_field_i64(kField0, -7), "Term(field=0, type=I64, -7)"},
      {Term::from_field_f64(kField0, 1.0), "Term(field=0, type=F64, 1.0)"},
      {Term::from_field_f64(kField0, -0.0), "Term(field=0, type=F64, -0.0)"},
      {Term::from_field_bool(kField0, false), "Term(field=0, type=Bool, false)"},
      {Term::from_field_date(kField0, DateTime::from_timestamp_nanos(0)),
       "Term(field=0, type=Date, " + DateTime::from_timestamp_nanos(0).debug() + ")"},
      {Term::from_facet(kField0, Facet::from_encoded(std::string("a\0b", 3))),
       "Term(field=0, type=Facet, " + Facet::from_encoded(std::string("a\0b", 3)).debug() + ")"},
      {Term::from_field_bytes(kField0, Bytes{1, 2, 255}), "Term(field=0, type=Bytes, [1, 2, 255])"},
      {Term::from_field_ip_addr(kField0, mapped), "Term(field=0, type=IpAddr, ::ffff:10.0.0.1)"},
      // Values that do not decode are left out.
      {Term::from_field_typed_bytes(kField0, Type::U64, Bytes{1, 2}), "Term(field=0, type=U64, )"},
      {Term::from_field_typed_bytes(kField0, Type::Str, Bytes{0xff}), "Term(field=0, type=Str, )"},
      {Term::from_field_typed_bytes(kField0, Type::IpAddr, Bytes(15, 0)), "Term(field=0, type=IpAddr, )"},
  };
  for (const auto& [term, text] : cases) EXPECT_EQ(term.debug(), text);
}

TEST(ValueBytes, AccessorsAnswerNoneOnWrongTypeOrLength) {
  const Term u = Term::from_field_u64(kField0, 5);
  EXPECT_EQ(u.value().as_u64(), 5u);
  EXPECT_EQ(u.value().as_i64(), std::nullopt);
  EXPECT_EQ(u.value().as_str(), std::nullopt);
  EXPECT_EQ(u.value().as_bytes(), std::nullopt);
  EXPECT_EQ(Term::from_field_i64(kField0, -3).value().as_i64(), -3);
  EXPECT_EQ(Term::from_field_f64(kField0, -2.5).value().as_f64(), -2.5);
  EXPECT_EQ(Term::from_field_bool(kField0, true).value().as_bool(), true);
  EXPECT_EQ(Term::from_field_text(kField0, "héllo").value().as_str(), "héllo");
  const Bytes long_u64 = {'u', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ValueBytes(long_u64).as_u64(), std::nullopt);
  const Bytes short_u64 = {'u', 0};
  EXPECT_EQ(ValueBytes(short_u64).as_u64(), std::nullopt);
  const Bytes empty;
  EXPECT_EQ(ValueBytes(empty).as_u64(), std::nullopt);
  EXPECT_EQ(ValueBytes(empty).value_bytes_payload(), std::nullopt);
  // A JSON value without a known nested type code has no nested value.
  const Bytes json_no_type = {'j', 'a', 0};
  EXPECT_EQ(ValueBytes(json_no_type).as_json(), std::nullopt);
  const Bytes json_bad_type = {'j', 'a', 0, 'x'};
  EXPECT_EQ(ValueBytes(json_bad_type).as_json(), std::nullopt);
}

TEST(Term, MalformedTermsAreProgramFaults) {
  const Term bad = Term::from_field_typed_bytes(kField0, Type::U64, {});
  const Bytes x = {'x', 1};
  EXPECT_EQ(fault_text([&] { (void)ValueBytes(x).typ(); }), "The term has an invalid type code");
  EXPECT_EQ(bad.typ(), Type::U64);
  const Bytes empty;
  EXPECT_NE(fault_text([&] { (void)ValueBytes(empty).typ(); }), "no fault");
}

}  // namespace
}  // namespace orvane
