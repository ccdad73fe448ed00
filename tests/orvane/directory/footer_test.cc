#include "orvane/directory/footer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <sstream>

#include "base/endian.h"
#include "base/program_fault.h"
#include "json/read.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects what it is given; terminating does nothing.
struct Capture final : TerminatingWrite {
  Bytes* into;
  explicit Capture(Bytes* i) : into(i) {}
  IoResult<std::size_t> write(ByteView b) override {
    into->insert(into->end(), b.begin(), b.end());
    return b.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override { return {}; }
};

// A finished file: the payload written through a FooterProxy.
Bytes with_footer(const Bytes& payload) {
  Bytes result;
  FooterProxy proxy(std::make_unique<Capture>(&result));
  EXPECT_TRUE(proxy.write_all(payload));
  EXPECT_TRUE(proxy.terminate_ref());
  return result;
}

std::string text_of(const Bytes& bytes, std::size_t from, std::size_t to) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(Footer, EmptyPayloadFileIs85Bytes) {
  const Bytes file = with_footer({});
  ASSERT_EQ(file.size(), 85u);
  EXPECT_EQ(text_of(file, 0, 77), R"({"version":{"major":0,"minor":26,"patch":1,"index_format_version":7},"crc":0})");
  EXPECT_EQ(Bytes(file.begin() + 77, file.end()), (Bytes{0x4D, 0, 0, 0, 0x39, 0x05, 0, 0}));
  auto extracted = Footer::extract_footer(FileSlice(file));
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->first, Footer::with_crc(0));
  EXPECT_EQ(extracted->second.num_bytes(), 0u);
}

TEST(Footer, NineDigitChecksumGives96ByteFile) {
  const Bytes payload = {'a', 'b', 'c'};  // CRC-32 891568578
  const Bytes file = with_footer(payload);
  ASSERT_EQ(file.size(), 96u);
  auto extracted = Footer::extract_footer(FileSlice(file));
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->first.crc, 891568578u);
  EXPECT_EQ(extracted->second.read_bytes()->as_slice().size(), 3u);
  EXPECT_TRUE(verify_payload_crc(extracted->first, extracted->second));
}

Bytes tail(std::uint32_t footer_len, std::uint32_t magic) {
  Bytes out(8);
  quarn::base::store_le<std::uint32_t>(out.data(), footer_len);
  quarn::base::store_le<std::uint32_t>(out.data() + 4, magic);
  return out;
}

Bytes file_with_record(const std::string& record, std::uint32_t magic = kFooterMagicNumber) {
  Bytes file(record.begin(), record.end());
  const Bytes t = tail(static_cast<std::uint32_t>(record.size()), magic);
  file.insert(file.end(), t.begin(), t.end());
  return file;
}

TEST(Footer, ExtractFailuresInTheirOrder) {
  const std::string good = Footer::with_crc(0).to_json();
  const std::string padded = good + std::string(50000 - good.size(), ' ');
  Bytes fifty = Bytes(42, 0);
  const Bytes t100 = tail(100, kFooterMagicNumber);
  fifty.insert(fifty.end(), t100.begin(), t100.end());
  Bytes zero_len = tail(0, kFooterMagicNumber);
  struct Case {
    const char* name;
    Bytes file;
    IoErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"3 bytes", Bytes(3, 0), IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {"6 bytes", Bytes(6, 0), IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"magic 1338", file_with_record(good, 1338), IoErrorKind::InvalidData,
       "Footer magic byte mismatch. File corrupted or index was created using old an orvane version which is not "
       "supported anymore. Please use orvane 0.15 or above to recreate the index."},
      {"record length 50001", [] {
         Bytes f(50001, ' ');
         const Bytes t = tail(50001, kFooterMagicNumber);
         f.insert(f.end(), t.begin(), t.end());
         return f;
       }(),
       IoErrorKind::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index was created with "
       "a different & old version of orvane."},
      {"record longer than the file", fifty, IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=108)."},
      {"record length 0", zero_len, IoErrorKind::UnexpectedEof, "EOF while parsing at line 1 column 1"},
      {"mistyped JSON", file_with_record(R"({"version":{"major":0,"minor":26,"patch":1,"index_format_version":7},"crc":"x"})"),
       IoErrorKind::InvalidData, ""},
      {"missing crc", file_with_record(R"({"version":[0,26,1,7]})"), IoErrorKind::InvalidData,
       "missing field `crc` at line 1 column 22"},
      {"array of one", file_with_record(R"([[0,26,1,7]])"), IoErrorKind::InvalidData, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto extracted = Footer::extract_footer(FileSlice(c.file));
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().kind(), c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(extracted.error().message(), c.text);
    }
  }
  // A record of exactly 50000 bytes is accepted.
  auto max = Footer::extract_footer(FileSlice(file_with_record(padded)));
  ASSERT_TRUE(max) << max.error().message();
  EXPECT_EQ(max->first, Footer::with_crc(0));
}

TEST(Footer, RecordReadingMessages) {
  auto read = [](std::string_view text) {
    return quarn::json::read_document(text, [](quarn::json::Reader& r) { return Footer::read(r); });
  };
  EXPECT_EQ(read(R"({"crc":5,"x":1,"version":[1,2,3,4]})").value(), (Footer{{1, 2, 3, 4}, 5}));
  EXPECT_EQ(read(R"([[0,26,1,7],9])").value(), Footer::with_crc(9));
  EXPECT_EQ(read(R"({"version":[0,26,1,7]})").error().message(), "missing field `crc`");
  EXPECT_EQ(read(R"({"crc":1,"crc":2})").error().message(), "duplicate field `crc`");
  EXPECT_EQ(read(R"([[0,26,1,7]])").error().message(), "invalid length 1, expected struct Footer with 2 elements");
  EXPECT_EQ(read("true").error().message(), "invalid type: boolean `true`, expected struct Footer");
}

TEST(Footer, CompatibleFormatsAre4To7) {
  for (std::uint32_t format = 3; format <= 8; ++format) {
    SCOPED_TRACE(format);
    const Footer footer{{9, 9, 9, format}, 0};
    auto check = footer.is_compatible();
    if (format >= 4 && format <= 7) {
      EXPECT_TRUE(check);
    } else {
      ASSERT_FALSE(check);
      ASSERT_TRUE(std::holds_alternative<OpenReadError::IncompatibleIndex>(check.error().value));
      const auto& mismatch = std::get<IndexFormatMismatch>(
          std::get<OpenReadError::IncompatibleIndex>(check.error().value).incompatibility.value);
      EXPECT_EQ(mismatch.library_version, VERSION);
      EXPECT_EQ(mismatch.index_version, footer.version);
    }
  }
}

TEST(Footer, FlippedPayloadByteFailsVerification) {
  Bytes file = with_footer({1, 2, 3, 4, 5});
  file[2] ^= 0x10;
  auto extracted = Footer::extract_footer(FileSlice(file));
  ASSERT_TRUE(extracted);  // reading alone does not compare the checksum
  auto verified = verify_payload_crc(extracted->first, extracted->second);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().kind(), IoErrorKind::InvalidData);
  EXPECT_NE(verified.error().message().find(std::to_string(extracted->first.crc)), std::string::npos);
}

// Accepts one byte per write: the checksum covers only accepted bytes.
struct OneByteWriter final : TerminatingWrite {
  Bytes* into;
  explicit OneByteWriter(Bytes* i) : into(i) {}
  IoResult<std::size_t> write(ByteView b) override {
    if (b.empty()) return 0;
    into->push_back(b[0]);
    return 1;
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override { return {}; }
};

TEST(FooterProxy, ChecksumsAcceptedBytesOnlyAndFaultsAfterTerminate) {
  Bytes out;
  FooterProxy proxy(std::make_unique<OneByteWriter>(&out));
  EXPECT_EQ(proxy.write(Bytes{'a', 'b', 'c'}).value(), 1u);
  ASSERT_TRUE(proxy.write_all(Bytes{'b', 'c'}));
  ASSERT_TRUE(proxy.terminate_ref());
  auto extracted = Footer::extract_footer(FileSlice(out));
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->first.crc, 891568578u);
  EXPECT_THROW((void)proxy.write(Bytes{1}), quarn::base::ProgramFault);
  EXPECT_THROW((void)proxy.terminate_ref(), quarn::base::ProgramFault);
}

TEST(Footer, PythonZlibAndJsonAgree) {
  std::mt19937 random(17);
  std::ostringstream input;
  std::vector<Bytes> files;
  for (int i = 0; i < 20; ++i) {
    Bytes payload(random() % 300);
    for (auto& b : payload) b = static_cast<std::uint8_t>(random());
    files.push_back(with_footer(payload));
    for (auto b : files.back()) input << fmt::format("{:02x}", b);
    input << "\n";
  }
  const std::string script = R"(
import json, struct, sys, zlib
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    n, magic = struct.unpack('<II', data[-8:])
    assert magic == 1337
    record = json.loads(data[-8 - n:-8].decode('utf-8'))
    assert list(record) == ['version', 'crc'], record
    assert record['version'] == {'major': 0, 'minor': 26, 'patch': 1, 'index_format_version': 7}
    print(zlib.crc32(data[:-8 - n]), record['crc'])
)";
  std::istringstream output(quarn::testing::run_python_code(script, input.str()));
  for (const Bytes& file : files) {
    std::uint64_t oracle = 0, recorded = 0;
    ASSERT_TRUE(output >> oracle >> recorded);
    EXPECT_EQ(oracle, recorded);
    EXPECT_EQ(Footer::extract_footer(FileSlice(file))->first.crc, oracle);
  }
}

}  // namespace
}  // namespace orvane
