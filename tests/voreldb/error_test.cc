#include "voreldb/error.h"

#include <gtest/gtest.h>

#include <set>

#include "base/program_fault.h"
#include "voreldb/public_error.h"

namespace voreldb {
namespace {

using namespace std::chrono_literals;
using Code = VorelDBErrorCode;
using quarn::base::Bytes;
namespace ed = error_data;

// Stands in for an object-store client error.
class FakeStoreError final : public ErrorSource {
 public:
  explicit FakeStoreError(bool not_found, SharedErrorSource cause = nullptr)
      : not_found_(not_found), cause_(std::move(cause)) {}
  std::string to_string() const override { return not_found_ ? "object not found" : "store down"; }
  std::string debug_string() const override { return not_found_ ? "NotFound" : "Generic"; }
  SharedErrorSource source() const override { return cause_; }
  bool is_object_store_not_found() const override { return not_found_; }

 private:
  bool not_found_;
  SharedErrorSource cause_;
};

SharedErrorSource cause(std::string text) { return make_message_error("test", std::move(text)); }

Uuid test_uuid() {
  Uuid::ByteArray bytes;
  for (std::uint8_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(0x10 * i + i);
  return Uuid(bytes);
}

struct VariantCase {
  VorelDBError error;
  std::string display;
  ErrorKind kind;
  bool has_source;
};

std::vector<VariantCase> every_variant() {
  const auto d = ErrorKind::data();
  const auto inv = ErrorKind::invalid();
  const auto un = ErrorKind::unavailable();
  const auto in = ErrorKind::internal();
  const std::string uuid = "00112233-4455-6677-8899-aabbccddeeff";
  auto toe = std::make_shared<const TransactionalObjectError>(
      TransactionalObjectError::bare(TransactionalObjectError::Kind::InvalidObjectState));
  return {
      {io_error(std::make_error_code(std::errc::no_such_file_or_directory), "open"), "io error", un,
       true},
      {ed::ChecksumMismatch{}, "checksum mismatch", d, false},
      {VorelDBError(Code::EmptySSTable), "empty SSTable", d, false},
      {VorelDBError(Code::EmptyBlockMeta), "empty block metadata", d, false},
      {VorelDBError(Code::InvalidFilterBlock), "invalid composite filter block", d, false},
      {VorelDBError(Code::EmptyBlock), "empty block", d, false},
      {VorelDBError(Code::EmptyKey), "empty RowEntry key", d, false},
      {VorelDBError(Code::EmptyBatch), "empty write batch not allowed", inv, false},
      {VorelDBError(Code::EmptyManifest), "empty manifest", d, false},
      {object_store_error(std::make_shared<FakeStoreError>(false)), "object store error", un, true},
      {ed::ManifestMissing{42}, "failed to find manifest with id. id=`42`", d, false},
      {VorelDBError(Code::TransactionalObjectVersionExists),
       "transactional object (e.g. manifest) version already exists", d, false},
      {VorelDBError(Code::LatestTransactionalObjectVersionMissing),
       "failed to find latest transactional object (e.g. manifest) version", d, false},
      {ed::TransactionalObjectError{toe},
       "generic transactional object (e.g. manifest) error InvalidObjectState", in, true},
      {ed::TransactionalObjectTimeout{1500ms},
       "transactional object (e.g. manifest) op timeout after 1.5s", un, false},
      {VorelDBError(Code::InvalidTransactionalObjectState),
       "transactional object (e.g. manifest) is in an invalid state", d, false},
      {VorelDBError(Code::InvalidDeletion), "invalid deletion", inv, false},
      {ed::InvalidFlatbuffer{cause("bad offset")}, "invalid sst error", d, true},
      {VorelDBError(Code::InvalidDBState), "invalid DB state error", d, false},
      {VorelDBError(Code::WalStoreReconfigurationError), "wal store reconfiguration unsupported", inv,
       false},
      {VorelDBError(Code::InvalidCompaction), "invalid compaction", inv, false},
      {ed::InvalidSegmentPrefix{Bytes::from_string("ab"), Bytes::from_string("a")},
       "segment prefix b\"ab\" would nest with existing segment b\"a\"", inv, false},
      {VorelDBError(Code::RecencyScanPrefixSpansMultipleSegments),
       "recency scan prefix spans multiple segments, which is unsupported", inv, false},
      {ed::SegmentExtractorMismatch{"fixed(4)", std::nullopt},
       "segment extractor configuration mismatch (persisted: Some(\"fixed(4)\"), configured: None)",
       inv, false},
      {ed::SegmentPrefixNotRecognized{Bytes::from_string("t1"), "fixed"},
       "segment prefix b\"t1\" is not recognized by the configured extractor `fixed`", inv, false},
      {ed::EmptySegmentPrefix{Bytes::copy_from(std::vector<std::uint8_t>{'a', 0x00, 0xff})},
       "segment extractor produced an empty prefix for key b\"a\\0\\xff\"", inv, false},
      {VorelDBError(Code::CompactorExecutorFailed), "compaction executor failed", in, false},
      {ed::InvalidClockTick{10, 9}, "invalid clock tick, must be monotonic. last_tick=`10`, next_tick=`9`",
       inv, false},
      {VorelDBError(Code::Fenced), "detected newer DB client", ErrorKind::closed(CloseReason::Fenced),
       false},
      {VorelDBError(Code::InvalidCachePartSize),
       "invalid cache part size bytes, it must be multiple of 1024 and greater than 0", inv, false},
      {VorelDBError(Code::InvalidCompressionCodec), "invalid compression codec", inv, false},
      {VorelDBError(Code::BlockTransformError), "error transforming block", d, false},
      {ed::InvalidRowFlags{5, 3, "m"}, "Invalid RowFlags. #m. encoded_bits=`0b101`, known_bits=`0b11`", d,
       false},
      {ed::ReadChannelError{cause("sender dropped")}, "read channel error", in, true},
      {ed::BackgroundTaskPanic{"writer"}, "background task panicked. name=`writer`",
       ErrorKind::closed(CloseReason::Panic), false},
      {ed::BackgroundTaskExists{"compactor"}, "background task exists. name=`compactor`", in, false},
      {ed::BackgroundTaskCancelled{"wal_writer"}, "background task cancelled. name=`wal_writer`", in,
       false},
      {VorelDBError(Code::BackgroundTaskExecutorStarted), "background task executor already started",
       in, false},
      {VorelDBError(Code::Closed), "db is closed", ErrorKind::closed(CloseReason::Clean), false},
      {ed::MergeOperatorError{MergeOperatorError::empty_batch()}, "merge operator error", inv, true},
      {VorelDBError(Code::MergeOperatorMissing),
       "merge operator missing. A merge operator is required to read merge operands", inv, false},
      {ed::IncompatibleMergeTtls{Bytes::from_string("k"), 5, std::nullopt},
       "only one merge TTL per-key allowed in a batch. key=b\"k\", previous=`Some(5)`, current=`None`",
       inv, false},
      {ed::CheckpointMissing{test_uuid()}, "checkpoint missing. checkpoint_id=`" + uuid + "`", d, false},
      {ed::InvalidVersion{"SST", {1, 2}, 3},
       "unsupported SST format version. supported_versions=`[1, 2]`, actual_version=`3`", d, false},
      {ed::HybridCacheError{cause("disk full")}, "hybrid cache error", un, true},
      {ed::SeekKeyOutOfRange{{104, 105},
                             BytesRange{debug_form::Bound::included({'a'}),
                                        debug_form::Bound::unbounded()}},
       "cannot seek to a key outside the iterator range. key=`[104, 105]`, range=`BytesRange { "
       "inner: ComparableRange { start: Included(b\"a\"), end: Unbounded } }`",
       inv, false},
      {VorelDBError(Code::SeekKeyLessThanLastReturnedKey),
       "cannot seek to a key less than the last returned key", inv, false},
      {ed::IdenticalClonePaths{"p"},
       "parent path must be different from the clone's path. parent_path=`p`, clone_path=`p`", inv,
       false},
      {ed::DuplicatedCloneSourcePath{"src/a"},
       "clone source paths must be unique, found duplicate: `src/a`", inv, false},
      {ed::InvalidUnionSourceWithWal{{"a", "b/c"}},
       "Manifest union of sources with WAL is not supported, source with WAL: `[\"a\", \"b/c\"]`", inv,
       false},
      {VorelDBError(Code::InvalidUnionSetEmpty), "Source manifest set must not be empty", inv, false},
      {ed::InvalidUnion{"overlapping ranges"}, "invalid union: overlapping ranges", inv, false},
      {ed::InvalidProjection{Bytes::from_string("t"), "outside"},
       "invalid clone projection for segment prefix b\"t\": outside", inv, false},
      {ed::InvalidCheckpointLifetime{30s}, "invalid checkpoint lifetime. lifetime=`30s`", inv, false},
      {ed::InvalidManifestPollInterval{250us}, "invalid manifest poll interval. interval=`250\u00b5s`",
       inv, false},
      {ed::CheckpointLifetimeTooShort{1s, 1001ms},
       "checkpoint lifetime must be at least double the manifest poll interval. lifetime=`1s`, "
       "interval=`1.001s`",
       inv, false},
      {ed::InvalidSSTBatchSize{0}, "invalid sst batch size. size=`0`", inv, false},
      {ed::SeekKeyOutOfKeyRange{{1}, debug_form::Bound::included({2, 3}),
                                debug_form::Bound::excluded({9})},
       "cannot seek to a key outside the iterator range. key=`[1]`, start_key=`Included([2, 3])`, "
       "end_key=`Excluded([9])`",
       in, false},
      {VorelDBError(Code::CloneExternalDbMissing),
       "the cloned database is not attached to any external database", d, false},
      {ed::CloneIncorrectExternalDbCheckpoint{"parent", std::nullopt},
       "the cloned database is not attached to external database with a valid checkpoint. "
       "path=`parent`, checkpoint_id=`None`",
       d, false},
      {ed::CloneIncorrectFinalCheckpoint{"parent", test_uuid()},
       "the final checkpoint for the cloned database no longer exists in the manifest. path=`parent`, "
       "checkpoint_id=`" + uuid + "`",
       d, false},
      {ed::UnknownConfigurationFormat{"/etc/db.ini"},
       "unknown configuration file format. path=`/etc/db.ini`", inv, false},
      {ed::InvalidConfigurationFormat{cause("line 3")}, "invalid configuration format", inv, true},
      {VorelDBError(Code::WalDisabled), "attempted a WAL operation when the WAL is disabled", inv, false},
      {ed::InvalidObjectStoreURL{"s4://x", cause("unknown scheme")},
       "invalid object store URL. url=`s4://x`", inv, true},
      {ed::InvalidObjectStorePath{"/tmp/db"},
       "invalid object store path. provide path to builder instead. path=`/tmp/db`", inv, false},
      {VorelDBError(Code::TransactionConflict), "transaction conflict", ErrorKind::transaction(), false},
      {VorelDBError(Code::IteratorNotInitialized), "iterator not initialized", inv, false},
      {ed::InvalidSequenceOrder{3, 7},
       "invalid sequence number ordering during merge. expected sequence numbers in descending order, "
       "but found 3 followed by 7",
       inv, false},
      {ed::InvalidEnvironmentVariable{"K", std::nullopt}, "invalid environment variable K value `null`",
       inv, false},
      {VorelDBError(Code::UnexpectedTombstone),
       "unexpected tombstone encountered where a value was expected", in, false},
      {ed::InvalidSequenceNumber{4, 9},
       "invalid sequence number, must be greater than the current max. provided=`4`, current=`9`",
       inv, false},
  };
}

TEST(VorelDBError, EveryVariantDisplaysItsMessageAndConvertsWithItsKind) {
  const auto cases = every_variant();
  ASSERT_EQ(cases.size(), kVorelDBErrorVariantCount);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(variant_name(c.error.code()));
    // The table follows declaration order, so it holds every variant once.
    EXPECT_EQ(static_cast<std::size_t>(c.error.code()), i);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.source() != nullptr, c.has_source);

    const Error converted(c.error);
    EXPECT_EQ(converted.kind(), c.kind);
    EXPECT_EQ(converted.msg(), c.display);
    EXPECT_EQ(converted.source(), c.error.source());
    std::string expected = std::string(c.kind.to_string()) + ": " + c.display;
    if (c.has_source) expected += " (" + c.error.source()->to_string() + ")";
    EXPECT_EQ(converted.to_string(), expected);
  }
}

TEST(VorelDBError, DebugFormIsStructural) {
  struct Case {
    VorelDBError error;
    std::string debug;
  };
  const Case cases[] = {
      {VorelDBError(Code::Closed), "Closed"},
      {ed::ManifestMissing{7}, "ManifestMissing(7)"},
      {ed::BackgroundTaskPanic{"writer"}, "BackgroundTaskPanic(\"writer\")"},
      {ed::ChecksumMismatch{"a/b"}, "ChecksumMismatch { path: Some(\"a/b\") }"},
      {ed::InvalidRowFlags{5, 3, "m"},
       "InvalidRowFlags { encoded_bits: 5, known_bits: 3, message: \"m\" }"},
      {ed::TransactionalObjectTimeout{100ms}, "TransactionalObjectTimeout { timeout: 100ms }"},
      {ed::InvalidEnvironmentVariable{"K", "v\"1"},
       "InvalidEnvironmentVariable { key: \"K\", value: Some(\"v\\\"1\") }"},
      {ed::MergeOperatorError{MergeOperatorError::callback("boom")},
       "MergeOperatorError(Callback { message: \"boom\" })"},
      {ed::InvalidObjectStoreURL{"u", cause("x")}, "InvalidObjectStoreURL(\"u\", test(\"x\"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(VorelDBError, NeedsAPayloadForRecordVariants) {
  EXPECT_THROW((void)VorelDBError{Code::ManifestMissing}, quarn::base::ProgramFault);
}

TEST(VorelDBError, WithPathNamesTheObjectOfAChecksumMismatchOnce) {
  VorelDBError error = with_path(ed::ChecksumMismatch{}, "a/b");
  EXPECT_EQ(error.to_string(), "checksum mismatch in a/b");
  error = with_path(error, "c/d");
  EXPECT_EQ(error.to_string(), "checksum mismatch in a/b");

  const VorelDBError other = ed::ManifestMissing{3};
  EXPECT_EQ(with_path(other, "a/b").debug_string(), other.debug_string());
}

TEST(VorelDBError, CopiesShareTheWrappedError) {
  const VorelDBError error = io_error(std::make_error_code(std::errc::io_error), "write");
  const VorelDBError copy = error;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.source().get(), error.source().get());
  EXPECT_EQ(copy.to_string(), error.to_string());
}

TEST(VorelDBError, ObjectStoreNotFoundIsFoundAnywhereInTheSourceChain) {
  struct Case {
    const char* name;
    VorelDBError error;
    bool not_found;
  };
  const auto not_found = std::make_shared<FakeStoreError>(true);
  const Case cases[] = {
      {"direct not found", object_store_error(not_found), true},
      {"other store error", object_store_error(std::make_shared<FakeStoreError>(false)), false},
      {"deep in the chain",
       object_store_error(std::make_shared<FakeStoreError>(false, std::make_shared<FakeStoreError>(
                                                                      false, not_found))),
       true},
      {"through a transactional object error",
       ed::TransactionalObjectError{std::make_shared<const TransactionalObjectError>(
           TransactionalObjectError::object_store_error(not_found))},
       true},
      {"no source", VorelDBError(Code::Closed), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_object_store_not_found(c.error), c.not_found);
  }
}

TEST(VorelDBError, ObjectStoreKindLooksOnlyAtTheHeldError) {
  EXPECT_EQ(public_kind(object_store_error(std::make_shared<FakeStoreError>(true))), ErrorKind::data());
  // A not-found deeper in the chain does not make the error a data error.
  EXPECT_EQ(public_kind(object_store_error(std::make_shared<FakeStoreError>(
                false, std::make_shared<FakeStoreError>(true)))),
            ErrorKind::unavailable());
  const Error converted(object_store_error(std::make_shared<FakeStoreError>(true)));
  EXPECT_EQ(converted.to_string(), "Data error: object store error (object not found)");
}

TEST(VorelDBError, ConvertsFromTransactionalObjectErrors) {
  using Kind = TransactionalObjectError::Kind;
  const auto io = make_io_error(std::make_error_code(std::errc::io_error), "put");
  struct Case {
    TransactionalObjectError from;
    std::string debug;
  };
  const Case cases[] = {
      {TransactionalObjectError::io_error(io), "IoError(" + io->debug_string() + ")"},
      {TransactionalObjectError::object_update_timeout(2s),
       "TransactionalObjectTimeout { timeout: 2s }"},
      {TransactionalObjectError::bare(Kind::LatestRecordMissing),
       "LatestTransactionalObjectVersionMissing"},
      {TransactionalObjectError::bare(Kind::ObjectVersionExists), "TransactionalObjectVersionExists"},
      {TransactionalObjectError::bare(Kind::Fenced), "Fenced"},
      {TransactionalObjectError::bare(Kind::InvalidObjectState), "InvalidTransactionalObjectState"},
      {TransactionalObjectError::callback_error(
           std::make_shared<VorelDBErrorSource>(VorelDBError(Code::Fenced))),
       "Fenced"},
      {TransactionalObjectError::callback_error(cause("callback failed")),
       "TransactionalObjectError(CallbackError(test(\"callback failed\")))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VorelDBError(c.from).debug_string(), c.debug);
  }
  // The I/O error is shared, not copied.
  EXPECT_EQ(VorelDBError(TransactionalObjectError::io_error(io)).source(), io);
  // A foreign callback error keeps the whole versioned-object error as source.
  const VorelDBError wrapped(TransactionalObjectError::callback_error(cause("x")));
  ASSERT_NE(wrapped.source(), nullptr);
  EXPECT_NE(dynamic_cast<const TransactionalObjectError*>(wrapped.source().get()), nullptr);
}

TEST(VorelDBError, RetryReasonClassifiesValidationFailures) {
  EXPECT_EQ(retry_reason(ed::ChecksumMismatch{}), RetryReason::CrcMismatch);
  for (Code code : {Code::EmptyBlockMeta, Code::InvalidFilterBlock, Code::EmptyBlock,
                    Code::BlockTransformError}) {
    EXPECT_EQ(retry_reason(VorelDBError(code)), RetryReason::BlockDecodeError);
  }
  EXPECT_EQ(retry_reason(ed::InvalidFlatbuffer{cause("x")}), RetryReason::BlockDecodeError);
  EXPECT_EQ(retry_reason(VorelDBError(Code::EmptySSTable)), std::nullopt);
  EXPECT_EQ(debug_name(RetryReason::CrcMismatch), "CrcMismatch");
}

TEST(Error, DisplayAndDebugForms) {
  const Error fenced{VorelDBError(Code::Fenced)};
  EXPECT_EQ(fenced.to_string(), "Closed error: detected newer DB client");
  EXPECT_EQ(fenced.kind().debug_string(), "Closed(Fenced)");
  EXPECT_EQ(fenced.debug_string(),
            "Error { msg: \"detected newer DB client\", kind: Closed(Fenced), source: None }");

  const Error panic(ed::BackgroundTaskPanic{"writer"});
  EXPECT_EQ(panic.to_string(), "Closed error: background task panicked. name=`writer`");
  EXPECT_EQ(panic.kind().close_reason(), CloseReason::Panic);

  const Error conflict{VorelDBError(Code::TransactionConflict)};
  EXPECT_EQ(conflict.to_string(), "Transaction error: transaction conflict");
  EXPECT_EQ(conflict.source(), nullptr);
}

TEST(Error, WithSourceReplacesTheSource) {
  const auto first = cause("first");
  const auto second = cause("second");
  Error error = Error(ed::HybridCacheError{first});
  const std::weak_ptr<const ErrorSource> watch = first;
  error = std::move(error).with_source(second);
  EXPECT_EQ(error.source(), second);
  EXPECT_EQ(error.to_string(), "Unavailable error: hybrid cache error (second)");
  EXPECT_EQ(watch.use_count(), 1);  // only the test's own handle is left
}

TEST(DebugForm, Durations) {
  struct Case {
    std::chrono::nanoseconds value;
    const char* text;
  };
  const Case cases[] = {{0ns, "0ns"},           {7ns, "7ns"},          {1500ns, "1.5\u00b5s"},
                        {100ms, "100ms"},       {1000001ns, "1.000001ms"}, {1s, "1s"},
                        {1500ms, "1.5s"},       {30s, "30s"},          {1s + 1ns, "1.000000001s"}};
  for (const auto& c : cases) EXPECT_EQ(debug_form::duration(c.value), c.text);
}

TEST(DebugForm, ByteStringEscapes) {
  const std::vector<std::uint8_t> bytes = {'a', '"', '\\', 0, '\t', '\n', '\r', 0x7f, 0x80, ' ', '~'};
  EXPECT_EQ(debug_form::byte_string(bytes), "b\"a\\\"\\\\\\0\\t\\n\\r\\x7f\\x80 ~\"");
}

}  // namespace
}  // namespace voreldb
