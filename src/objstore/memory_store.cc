#include "objstore/memory_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/try.h"

namespace quarn::objstore {
namespace {

constexpr const char* kStore = "memory";

std::expected<void, Error> check_object_path(const Path& location) {
  if (location.is_root()) return std::unexpected(Error::invalid_path("", "the root names no object"));
  return {};
}

// First key strictly under `prefix` in a sorted map of paths.
std::string list_start(const Path& prefix) { return prefix.is_root() ? std::string() : prefix.str() + "/"; }

}  // namespace

// Parts collected in memory; complete() stores them as one object.
class InMemoryUpload final : public MultipartUpload {
 public:
  InMemoryUpload(std::shared_ptr<InMemoryStore> store, Path location, Attributes attributes)
      : store_(std::move(store)), location_(std::move(location)), attributes_(std::move(attributes)) {}

  std::expected<void, Error> put_part(Bytes data) override {
    std::lock_guard lock(mutex_);
    parts_.push_back(std::move(data));
    return {};
  }

  std::expected<PutResult, Error> complete() override {
    std::vector<std::uint8_t> joined;
    {
      std::lock_guard lock(mutex_);
      std::size_t total = 0;
      for (const auto& part : parts_) total += part.size();
      joined.reserve(total);
      for (const auto& part : parts_) joined.insert(joined.end(), part.begin(), part.end());
      parts_.clear();
    }
    return store_->store(location_, Bytes(std::move(joined)), PutMode::overwrite(), attributes_);
  }

  std::expected<void, Error> abort() override {
    std::lock_guard lock(mutex_);
    parts_.clear();
    return {};
  }

 private:
  std::shared_ptr<InMemoryStore> store_;
  Path location_;
  Attributes attributes_;
  std::mutex mutex_;
  std::vector<Bytes> parts_;  // guarded by mutex_
};

std::shared_ptr<InMemoryStore> InMemoryStore::create(std::shared_ptr<const base::Clock> clock) {
  return std::make_shared<InMemoryStore>(std::move(clock));
}

InMemoryStore::InMemoryStore(std::shared_ptr<const base::Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<base::SystemClock>()) {}

ObjectMeta InMemoryStore::meta_of(const std::string& key, const Entry& entry) {
  // Keys were validated when they were stored.
  return ObjectMeta{*Path::parse(key), entry.last_modified, entry.data.size(), entry.e_tag, std::nullopt};
}

std::expected<PutResult, Error> InMemoryStore::store(const Path& location, Bytes data, const PutMode& mode,
                                                     Attributes attributes) {
  base::SystemTime now = clock_->now();
  std::unique_lock lock(mutex_);
  auto it = objects_.find(location.str());
  switch (mode.kind) {
    case PutMode::Kind::Overwrite:
      break;
    case PutMode::Kind::Create:
      if (it != objects_.end()) return std::unexpected(Error::already_exists(kStore, location.str()));
      break;
    case PutMode::Kind::Update:
      if (it == objects_.end()) {
        return std::unexpected(Error::precondition(kStore, location.str(), "object to update does not exist"));
      }
      if (it->second.e_tag != mode.expected.e_tag || mode.expected.version.has_value()) {
        return std::unexpected(Error::precondition(
            kStore, location.str(),
            fmt::format("object has e-tag {}, expected {}", it->second.e_tag, mode.expected.e_tag)));
      }
      break;
  }
  std::string e_tag = std::to_string(++next_e_tag_);
  objects_.insert_or_assign(location.str(), Entry{std::move(data), now, e_tag, std::move(attributes)});
  return PutResult{std::move(e_tag), std::nullopt};
}

std::expected<PutResult, Error> InMemoryStore::put(const Path& location, Bytes payload, const PutOptions& options) {
  QUARN_TRY(check_object_path(location));
  QUARN_TRY(validate_attributes(options.attributes, kStore, location.str()));
  return store(location, std::move(payload), options.mode, options.attributes);
}

std::expected<std::unique_ptr<MultipartUpload>, Error> InMemoryStore::put_multipart(const Path& location,
                                                                                    const MultipartOptions& options) {
  QUARN_TRY(check_object_path(location));
  QUARN_TRY(validate_attributes(options.attributes, kStore, location.str()));
  return std::make_unique<InMemoryUpload>(shared_from_this(), location, options.attributes);
}

std::expected<GetResult, Error> InMemoryStore::get(const Path& location, const GetOptions& options) {
  QUARN_TRY(check_object_path(location));
  std::shared_lock lock(mutex_);
  auto it = objects_.find(location.str());
  if (it == objects_.end()) return std::unexpected(Error::not_found(kStore, location.str()));
  const Entry& entry = it->second;
  if (options.if_none_match && (*options.if_none_match == "*" || *options.if_none_match == entry.e_tag)) {
    return std::unexpected(Error::not_modified(kStore, location.str()));
  }
  GetResult result;
  result.meta = meta_of(it->first, entry);
  result.attributes = entry.attributes;
  std::uint64_t size = entry.data.size();
  result.range = {0, size};
  if (options.range) result.range = QUARN_TRY(options.range->resolve(size, kStore, location.str()));
  if (!options.head) result.body = entry.data.slice(result.range.first, result.range.second - result.range.first);
  return result;
}

std::unique_ptr<ListStream> InMemoryStore::list(const Path& prefix, const std::optional<Path>& offset) {
  std::string start = list_start(prefix);
  std::vector<ObjectMeta> out;
  std::shared_lock lock(mutex_);
  auto it = objects_.lower_bound(start);
  if (offset && offset->str() >= start) it = objects_.upper_bound(offset->str());
  for (; it != objects_.end() && it->first.starts_with(start); ++it) out.push_back(meta_of(it->first, it->second));
  return make_vector_list_stream(std::move(out));
}

std::expected<ListResult, Error> InMemoryStore::list_with_delimiter(const Path& prefix) {
  std::string start = list_start(prefix);
  ListResult result;
  std::shared_lock lock(mutex_);
  for (auto it = objects_.lower_bound(start); it != objects_.end() && it->first.starts_with(start);) {
    std::string_view rest = std::string_view(it->first).substr(start.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      result.objects.push_back(meta_of(it->first, it->second));
      ++it;
      continue;
    }
    // A sub-prefix: record it once and skip everything under it ('0' follows '/').
    std::string sub = start + std::string(rest.substr(0, slash));
    result.common_prefixes.push_back(*Path::parse(sub));
    it = objects_.lower_bound(sub + "0");
  }
  // Met in the order of "sub/" texts; as paths "a" comes before "a-b".
  std::sort(result.common_prefixes.begin(), result.common_prefixes.end());
  return result;
}

std::expected<void, Error> InMemoryStore::delete_object(const Path& location) {
  QUARN_TRY(check_object_path(location));
  std::unique_lock lock(mutex_);
  objects_.erase(location.str());
  return {};
}

}  // namespace quarn::objstore
