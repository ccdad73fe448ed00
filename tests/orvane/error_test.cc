// Version JSON and the engine's error texts.
#include "orvane/error.h"

#include <gtest/gtest.h>

#include "orvane/version.h"

namespace orvane {
namespace {

TEST(Version, CompactJsonIsFixed) {
  const std::string text = VERSION.to_json();
  EXPECT_EQ(text, R"({"major":0,"minor":26,"patch":1,"index_format_version":7})");
  EXPECT_EQ(text.size(), 57u);
}

TEST(Version, ReadingTable) {
  struct Case {
    const char* json;
    std::optional<Version> version;
    const char* message;
  };
  const Case cases[] = {
      {R"({"index_format_version":7,"patch":1,"minor":26,"major":0})", VERSION, ""},
      {R"({"major":0,"extra":[1,{"a":2}],"minor":26,"patch":1,"index_format_version":7})", VERSION, ""},
      {"[0, 26, 1, 7]", VERSION, ""},
      {R"({"major":0,"minor":26,"patch":1})", std::nullopt, "missing field `index_format_version`"},
      {R"({"major":0,"major":0})", std::nullopt, "duplicate field `major`"},
      {"[0, 26, 1]", std::nullopt, "invalid length 3, expected struct Version with 4 elements"},
      {"7", std::nullopt, "invalid type: integer `7`, expected struct Version"},
      {R"({"major":4294967296,"minor":0,"patch":0,"index_format_version":0})", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto version = version_from_json(c.json);
    if (c.version) {
      ASSERT_TRUE(version) << version.error().to_string();
      EXPECT_EQ(*version, *c.version);
    } else {
      ASSERT_FALSE(version);
      EXPECT_EQ(version.error().message(), c.message);
    }
  }
}

IoError custom(std::string text) { return IoError(IoErrorKind::Other, std::move(text)); }

TEST(OrvaneError, DisplayTextsTable) {
  struct Case {
    OrvaneError error;
    std::string text;
  };
  const Version index_version{8, 0, 0, 9};
  const Case cases[] = {
      {AggregationError{AggregationError::InvalidRequest{"bad agg"}}, R"(InvalidRequest: "bad agg")"},
      {OpenDirectoryError{OpenDirectoryError::DoesNotExist{"/x"}}, R"(Failed to open the directory: 'DoesNotExist("/x")')"},
      {OpenReadError::file_does_not_exist("meta.json"), R"(Failed to open file for read: 'FileDoesNotExist("meta.json")')"},
      {OpenWriteError::file_already_exists("a"), R"(Failed to open file for write: 'FileAlreadyExists("a")')"},
      {OrvaneError::index_already_exists(), "Index already exists"},
      {LockError::lock_busy(), "Failed to acquire Lockfile: LockBusy. None"},
      {OrvaneError::lock_failure(LockError::lock_busy(), "held by writer"),
       R"(Failed to acquire Lockfile: LockBusy. Some("held by writer"))"},
      {custom("disk on fire"), "An IO error occurred: 'disk on fire'"},
      {DataCorruption::comment_only("C"), "Data corrupted: 'Data corruption: C.'"},
      {DataCorruption{".managed.json", "bad"}, "Data corrupted: 'Data corruption (in file `\".managed.json\"`): bad.'"},
      {OrvaneError::poisoned(), "A thread holding the locked panicked and poisoned the lock"},
      {OrvaneError::field_not_found("f"), "The field does not exist: 'f'"},
      {OrvaneError::invalid_argument("x"), "An invalid argument was passed: 'x'"},
      {OrvaneError::error_in_thread("x"), "An error occurred in a thread: 'x'"},
      {OrvaneError::index_builder_missing_argument("schema"),
       "Missing required index builder argument when open/create index: 'schema'"},
      {OrvaneError::schema_error("x"), "Schema error: 'x'"},
      {OrvaneError::system_error("x"), "System error.'x'"},
      {OrvaneError::incompatible_index(Incompatibility{IndexFormatMismatch{VERSION, index_version}}),
       "Library version: 7, index version: 9. Change orvane to a version compatible with index format 9 (e.g. 8.0.x) "
       "and rebuild your project."},
      {OrvaneError::incompatible_index(Incompatibility{CompressionKindMismatch{"lz4", "zstd"}}),
       R"(Library was compiled with "lz4" compression, index was compressed with "zstd". Change the feature flag to "zstd" and rebuild the library)"},
      {OrvaneError::internal_error("x"), "Internal error: 'x'"},
      {DeserializeError{DeserializeError::TypeMismatch{ValueType::U64, ValueType::String}},
       "Deserialize error: Type Mismatch: Expected U64 but found String"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

TEST(OrvaneError, DirectoryErrorTextsTable) {
  const auto io = custom("boom");
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {OpenReadError::file_does_not_exist("a b").to_string(), R"(Files does not exist: "a b")"},
      {OpenReadError::wrap_io_error(io, "seg.idx").to_string(),
       R"(IoError: 'Custom { kind: Other, error: "boom" }' happened while opening the following file for Read: seg.idx.)"},
      {OpenReadError::incompatible_index(Incompatibility{IndexFormatMismatch{VERSION, {0, 1, 2, 3}}}).to_string(),
       "Index version unsupported: Library version: 7, index version: 3. Change orvane to a version compatible with "
       "index format 3 (e.g. 0.1.x) and rebuild your project."},
      {OpenWriteError::file_already_exists("f").to_string(), "File already exists: 'f'"},
      {OpenWriteError::wrap_io_error(io, "f").to_string(),
       R"(IoError 'Custom { kind: Other, error: "boom" }' while opening file for write: 'f'.)"},
      {OpenDirectoryError{OpenDirectoryError::DoesNotExist{"/d"}}.to_string(), "Directory does not exist: '/d'."},
      {OpenDirectoryError{OpenDirectoryError::NotADirectory{"/d"}}.to_string(),
       "Path exists but is not a directory: '/d'."},
      {OpenDirectoryError{OpenDirectoryError::FailedToCreateTempDir{share(io)}}.to_string(),
       "Failed to create a temporary directory: 'boom'."},
      {OpenDirectoryError::wrap_io_error(io, "/d").to_string(),
       R"(IoError 'Custom { kind: Other, error: "boom" }' while create directory in: '"/d"'.)"},
      {DeleteError::file_does_not_exist("f").to_string(), "File does not exist: 'f'."},
      {DeleteError::wrap_io_error(io, "f").to_string(),
       R"(The following IO error happened while deleting file 'f': 'Custom { kind: Other, error: "boom" }'.)"},
      {LockError::wrap_io_error(io).debug(), R"(IoError(Custom { kind: Other, error: "boom" }))"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(OrvaneError, DeserializeErrorTextsTable) {
  using D = DeserializeError;
  EXPECT_EQ(D{D::UnsupportedType{ValueType::PreTokStr}}.to_string(),
            "Unsupported Type: PreTokStr cannot be deserialized from the given visitor");
  EXPECT_EQ(D{D::CorruptedValue{share(custom("short"))}}.to_string(), "The value could not be read: short");
  EXPECT_EQ(D{D::Custom{"mine"}}.to_string(), "mine");
  EXPECT_EQ((D{D::UnsupportedVersion{3, 1}}.to_string()), "Version 3, Max version supported: 1");
  EXPECT_EQ(to_string(ValueType::JSONObject), "JSONObject");
}

TEST(OrvaneError, DebugFormsAndConversions) {
  const OrvaneError read = OpenReadError::file_does_not_exist("meta.json");
  EXPECT_EQ(read.kind(), OrvaneError::Kind::OpenReadError);
  EXPECT_EQ(read.debug(), R"(OpenReadError(FileDoesNotExist("meta.json")))");
  EXPECT_EQ(OrvaneError::poisoned().debug(), "Poisoned");
  EXPECT_EQ(OrvaneError::schema_error("a\"b").debug(), R"(SchemaError("a\"b"))");
  EXPECT_EQ(OrvaneError(LockError::lock_busy()).debug(), "LockFailure(LockBusy, None)");
  const OrvaneError io = IoError(IoErrorKind::InvalidData, "x");
  ASSERT_NE(io.get<SharedIoError>(), nullptr);
  EXPECT_EQ((*io.get<SharedIoError>())->kind(), IoErrorKind::InvalidData);
  // Copies share the I/O error.
  const OrvaneError copy = io;
  EXPECT_EQ(*copy.get<SharedIoError>(), *io.get<SharedIoError>());
  EXPECT_EQ(IoError::from_errno(ENOENT).kind(), IoErrorKind::NotFound);
  EXPECT_NE(IoError::from_errno(ENOENT).to_string().find("(os error 2)"), std::string::npos);
}

}  // namespace
}  // namespace orvane
