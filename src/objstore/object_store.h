// The object store: where every persistent byte lives.
//
// `ObjectStore` is the one interface the storage engine and the full-text
// layer write and read through. Three stores implement it (in memory, a local
// directory, an S3-compatible bucket) and layers wrap it (fault injection
// here; retrying, instrumented and cached later).
//
// Thread-safety: every ObjectStore is safe for concurrent access. Calls block
// the calling thread until the store has answered.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "objstore/error.h"
#include "objstore/path.h"

namespace quarn::objstore {

using base::Bytes;

// User-defined attributes stored with an object (S3 user metadata). Names are
// lower-case ASCII letters, digits, '-', '_' and '.'; values are printable
// ASCII without surrounding spaces, so that they survive HTTP headers.
using Attributes = std::map<std::string, std::string>;

// Values a caller attaches to a request for the layers that handle it (a call
// tag naming the issuing component, for example), looked up by their type.
// Stores pass them through and never read them. Copies share the values.
class Extensions {
 public:
  template <typename T>
  void insert(T value) {
    entries_[std::type_index(typeid(T))] = std::make_shared<const T>(std::move(value));
  }
  template <typename T>
  const T* get() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }
  bool empty() const { return entries_.empty(); }

 private:
  std::map<std::type_index, std::shared_ptr<const void>> entries_;
};

// A byte range of a get.
struct GetRange {
  enum class Kind : std::uint8_t { Bounded, Offset, Suffix };
  Kind kind = Kind::Bounded;
  std::uint64_t start = 0;  // Bounded: first byte; Offset: first byte
  std::uint64_t end = 0;    // Bounded: one past the last byte
  std::uint64_t length = 0; // Suffix: number of bytes at the end

  // Bytes [start, end); the end may lie past the object's end.
  static GetRange bounded(std::uint64_t start, std::uint64_t end) { return {Kind::Bounded, start, end, 0}; }
  // Bytes from `start` to the object's end.
  static GetRange offset(std::uint64_t start) { return {Kind::Offset, start, 0, 0}; }
  // The last `length` bytes (all of them when the object is shorter).
  static GetRange suffix(std::uint64_t length) { return {Kind::Suffix, 0, 0, length}; }

  // The range within an object of `size` bytes, or a range-not-satisfiable
  // error when it starts past the object's end or is reversed. A range
  // starting exactly at the end is empty.
  std::expected<std::pair<std::uint64_t, std::uint64_t>, Error> resolve(std::uint64_t size, const std::string& store,
                                                                        const std::string& path) const;
};

struct GetOptions {
  std::optional<GetRange> range;
  // Metadata and attributes only; the body stays empty.
  bool head = false;
  // Fails with NotModified when the object's e-tag equals this one ("*"
  // matches any object).
  std::optional<std::string> if_none_match;
  Extensions extensions;
};

struct ObjectMeta {
  Path location;
  base::SystemTime last_modified{};
  std::uint64_t size = 0;
  std::optional<std::string> e_tag;
  std::optional<std::string> version;

  friend bool operator==(const ObjectMeta&, const ObjectMeta&) = default;
};

struct GetResult {
  ObjectMeta meta;
  Bytes body;
  // The byte range of the object that `body` holds: [first, second).
  std::pair<std::uint64_t, std::uint64_t> range{0, 0};
  Attributes attributes;
};

// The version an update-if-match put expects to replace.
struct UpdateVersion {
  std::string e_tag;
  std::optional<std::string> version;
};

struct PutMode {
  enum class Kind : std::uint8_t { Overwrite, Create, Update };
  Kind kind = Kind::Overwrite;
  UpdateVersion expected;  // Update only

  static PutMode overwrite() { return {}; }
  // Only if absent: AlreadyExists when the object exists; never overwrites.
  static PutMode create() { return {Kind::Create, {}}; }
  // Only if the stored object has `version`: Precondition otherwise (also
  // when the object is missing).
  static PutMode update(UpdateVersion version) { return {Kind::Update, std::move(version)}; }
};

struct PutOptions {
  PutMode mode;
  Attributes attributes;
  Extensions extensions;
};

struct PutResult {
  std::optional<std::string> e_tag;
  std::optional<std::string> version;
};

struct MultipartOptions {
  Attributes attributes;
  Extensions extensions;
};

struct ListResult {
  std::vector<Path> common_prefixes;
  std::vector<ObjectMeta> objects;
};

// A listing, pulled item by item; stores may fetch it page by page.
class ListStream {
 public:
  virtual ~ListStream() = default;
  // The next object, nothing at the end, or an error (after which the stream
  // ends).
  virtual std::expected<std::optional<ObjectMeta>, Error> next() = 0;
};

// An upload of one object in parts; the object appears, whole, only at
// complete().
//
// Thread-safety: put_part may be called from several threads at once; parts
// are numbered in the order the calls begin. REQUIRES: every put_part has
// returned before complete() or abort() is called, and neither is called
// twice; abort() may follow a failed complete(). Dropping an upload that
// neither completed nor was aborted aborts it, and a failure of that abort
// is dropped: no stored parts outlive their upload.
class MultipartUpload {
 public:
  virtual ~MultipartUpload() = default;
  virtual std::expected<void, Error> put_part(Bytes data) = 0;
  // Joins the parts in order into the object (overwriting one that exists).
  // Fails when a part failed.
  virtual std::expected<PutResult, Error> complete() = 0;
  virtual std::expected<void, Error> abort() = 0;
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  // A short description for logs, e.g. "LocalFileSystem(/var/db)".
  virtual std::string display_name() const = 0;

  virtual std::expected<PutResult, Error> put(const Path& location, Bytes payload, const PutOptions& options) = 0;
  virtual std::expected<std::unique_ptr<MultipartUpload>, Error> put_multipart(const Path& location,
                                                                               const MultipartOptions& options) = 0;
  virtual std::expected<GetResult, Error> get(const Path& location, const GetOptions& options) = 0;
  // The objects under `prefix` (segment-wise), recursively, in ascending path
  // order; with an offset only those whose path sorts after it.
  virtual std::unique_ptr<ListStream> list(const Path& prefix, const std::optional<Path>& offset) = 0;
  // One level under `prefix`: the objects directly under it and the
  // sub-prefixes that hold objects, both in ascending order.
  virtual std::expected<ListResult, Error> list_with_delimiter(const Path& prefix) = 0;
  // Deleting a missing object succeeds.
  virtual std::expected<void, Error> delete_object(const Path& location) = 0;

  // Conveniences over the operations above.
  std::expected<PutResult, Error> put(const Path& location, Bytes payload) {
    return put(location, std::move(payload), PutOptions{});
  }
  std::expected<GetResult, Error> get(const Path& location) { return get(location, GetOptions{}); }
  std::expected<ObjectMeta, Error> head(const Path& location);
  std::expected<Bytes, Error> get_range(const Path& location, std::uint64_t start, std::uint64_t end);
  // The whole listing collected, or its first error.
  std::expected<std::vector<ObjectMeta>, Error> list_all(const Path& prefix,
                                                         const std::optional<Path>& offset = std::nullopt);
};

// Checks attribute names and values against the rules above: NotSupported
// names the first offending attribute.
std::expected<void, Error> validate_attributes(const Attributes& attributes, const std::string& store,
                                               const std::string& path);

// A ListStream over objects already collected.
std::unique_ptr<ListStream> make_vector_list_stream(std::vector<ObjectMeta> objects);
// A ListStream that fails at once with `error`.
std::unique_ptr<ListStream> make_error_list_stream(Error error);

}  // namespace quarn::objstore
