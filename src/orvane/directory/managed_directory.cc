#include "orvane/directory/managed_directory.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "base/try.h"
#include "json/read.h"
#include "json/utf8.h"
#include "json/writer.h"
#include "orvane/common/json_helpers.h"
#include "orvane/directory/footer.h"

namespace orvane {

namespace json = quarn::json;

namespace {

// Lock files, ".managed.json" and temporary files are not managed; a name
// that is not UTF-8 is.
bool is_managed(std::string_view path) {
  return !(path.starts_with('.') && json::first_invalid_utf8(path) == json::kAllValidUtf8);
}

constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

std::string debug_set(const std::unordered_set<std::string>& paths) {
  std::string out = "{";
  bool first = true;
  for (const std::string& path : paths) {
    if (!first) out += ", ";
    first = false;
    out += debug_quote(path);
  }
  return out + "}";
}

}  // namespace

Result<std::unordered_set<std::string>> read_managed_paths(ByteView content) {
  const std::string text = json::utf8_lossy(quarn::base::as_string_view(content));
  std::vector<std::string> names;
  auto parsed = json::read_document(text, json::ReaderOptions{}, [&](json::Reader& reader) -> json::Result<void> {
    return json::read_list(reader, [&](json::Reader& r) -> json::Result<void> {
      auto name = json::read_string(r);
      if (!name) return std::unexpected(std::move(name).error());
      names.push_back(std::move(*name));
      return {};
    });
  });
  if (!parsed) {
    return std::unexpected(OrvaneError(DataCorruption{
        std::string(MANAGED_FILEPATH),
        fmt::format("Managed file cannot be deserialized: {}. ", json_error_text(parsed.error()))}));
  }
  std::unordered_set<std::string> paths;
  for (std::string& name : names) {
    if (auto plain = check_file_name(name); !plain) {
      spdlog::warn("Dropping {} from {}: {}", debug_quote(name), MANAGED_FILEPATH, plain.error().message());
      continue;
    }
    paths.insert(std::move(name));
  }
  return paths;
}

Result<ManagedDirectory> ManagedDirectory::wrap(std::unique_ptr<Directory> directory) {
  auto meta = std::make_shared<MetaInformation>();
  auto content = directory->atomic_read(MANAGED_FILEPATH);
  if (content) {
    meta->managed_paths = QUARN_TRY(read_managed_paths(ByteView(*content)));
  } else {
    const OpenReadError& error = content.error();
    if (auto* incompatible = std::get_if<OpenReadError::IncompatibleIndex>(&error.value)) {
      return std::unexpected(OrvaneError::incompatible_index(incompatible->incompatibility));
    }
    if (!std::holds_alternative<OpenReadError::FileDoesNotExist>(error.value)) {
      return std::unexpected(OrvaneError(error));
    }
  }
  return ManagedDirectory(std::move(directory), std::move(meta));
}

ManagedDirectory::ManagedDirectory(const ManagedDirectory& other)
    : directory_(other.directory_->box_clone()), meta_informations_(other.meta_informations_) {}

ManagedDirectory& ManagedDirectory::operator=(const ManagedDirectory& other) {
  if (this != &other) {
    directory_ = other.directory_->box_clone();
    meta_informations_ = other.meta_informations_;
  }
  return *this;
}

std::string ManagedDirectory::debug() const {
  std::shared_lock lock(meta_informations_->mutex);
  return fmt::format("ManagedDirectory {{ directory: {}, meta_informations: MetaInformation {{ managed_paths: {} }} }}",
                     directory_->debug(), debug_set(meta_informations_->managed_paths));
}

std::vector<std::string> ManagedDirectory::managed_paths() const {
  std::shared_lock lock(meta_informations_->mutex);
  return {meta_informations_->managed_paths.begin(), meta_informations_->managed_paths.end()};
}

IoResult<void> ManagedDirectory::save_managed_paths(const std::unordered_set<std::string>& paths) const {
  std::string text;
  json::StringSink sink(text);
  json::Writer writer(sink);
  writer.begin_array();
  for (const std::string& path : paths) {
    if (json::first_invalid_utf8(path) != json::kAllValidUtf8) {
      return invalid_data(std::string(kInvalidUtf8Path));
    }
    writer.string_value(path);
  }
  writer.end_array();
  text += '\n';
  return directory_->atomic_write(MANAGED_FILEPATH, quarn::base::as_bytes(text));
}

IoResult<void> ManagedDirectory::register_file_as_managed(std::string_view path) const {
  if (!is_managed(path)) return {};
  // A name that cannot be saved would make every later save fail: refuse it
  // before it enters the registry.
  if (json::first_invalid_utf8(path) != json::kAllValidUtf8) return invalid_data(std::string(kInvalidUtf8Path));
  std::unique_lock lock(meta_informations_->mutex);
  auto& paths = meta_informations_->managed_paths;
  if (!paths.emplace(path).second) return {};
  QUARN_TRY(save_managed_paths(paths));
  // The first managed file: make ".managed.json" itself durable.
  if (paths.size() == 1) QUARN_TRY(directory_->sync_directory());
  return {};
}

std::expected<WritePtr, OpenWriteError> ManagedDirectory::open_write(std::string_view path) const {
  if (auto registered = register_file_as_managed(path); !registered) {
    return std::unexpected(OpenWriteError::wrap_io_error(std::move(registered).error(), std::string(path)));
  }
  WritePtr buffered = QUARN_TRY(directory_->open_write(path));
  auto inner = std::move(buffered).into_inner();
  if (!inner) quarn::base::program_fault("buffer should be empty");
  return BufferedWriter(std::make_unique<FooterProxy>(std::move(*inner)));
}

std::expected<void, DeleteError> ManagedDirectory::delete_file(std::string_view path) const {
  {
    std::lock_guard lock(meta_informations_->validated_mutex);
    meta_informations_->validated.erase(std::string(path));
  }
  return directory_->delete_file(path);
}

IoResult<void> ManagedDirectory::atomic_write(std::string_view path, ByteView data) const {
  QUARN_TRY(register_file_as_managed(path));
  return directory_->atomic_write(path, data);
}

std::expected<FileSlice, OpenReadError> ManagedDirectory::open_read(std::string_view path) const {
  FileSlice file = QUARN_TRY(directory_->open_read(path));
  auto extracted = Footer::extract_footer(file);
  if (!extracted) return std::unexpected(OpenReadError::wrap_io_error(std::move(extracted).error(), std::string(path)));
  auto& [footer, payload] = *extracted;
  QUARN_TRY(footer.is_compatible());
  // A payload already in memory is checked at no I/O cost; ranged remote
  // handles are checked on demand only (validate_checksum).
  if (payload.is_in_memory()) {
    const std::string name(path);
    bool checked = false;
    {
      std::lock_guard lock(meta_informations_->validated_mutex);
      checked = meta_informations_->validated.contains(name);
    }
    if (!checked) {
      if (auto valid = verify_payload_crc(footer, payload); !valid) {
        return std::unexpected(OpenReadError::wrap_io_error(std::move(valid).error(), name));
      }
      std::lock_guard lock(meta_informations_->validated_mutex);
      meta_informations_->validated.insert(name);
    }
  }
  return std::move(payload);
}

std::expected<SharedFileHandle, OpenReadError> ManagedDirectory::get_file_handle(std::string_view path) const {
  FileSlice payload = QUARN_TRY(open_read(path));
  return std::make_shared<const FileSlice>(std::move(payload));
}

std::expected<void, OpenReadError> ManagedDirectory::validate_checksum(std::string_view path) const {
  FileSlice file = QUARN_TRY(directory_->open_read(path));
  auto extracted = Footer::extract_footer(file);
  if (!extracted) return std::unexpected(OpenReadError::wrap_io_error(std::move(extracted).error(), std::string(path)));
  if (auto valid = verify_payload_crc(extracted->first, extracted->second); !valid) {
    return std::unexpected(OpenReadError::wrap_io_error(std::move(valid).error(), std::string(path)));
  }
  return {};
}

Result<GarbageCollectionResult> ManagedDirectory::garbage_collect(
    const std::function<std::unordered_set<std::string>()>& living_files) const {
  spdlog::info("Garbage collect");
  std::vector<std::string> candidates;
  {
    std::shared_lock read_lock(meta_informations_->mutex);
    auto meta_lock = directory_->acquire_lock(META_LOCK);
    if (!meta_lock) {
      spdlog::error("Failed to acquire lock for GC");
      return std::unexpected(OrvaneError(std::move(meta_lock).error()));
    }
    // Computed under both locks: a file registered meanwhile, or one a
    // reader is about to open, cannot be taken for garbage.
    const std::unordered_set<std::string> living = living_files();
    for (const std::string& path : meta_informations_->managed_paths) {
      if (!living.contains(path)) candidates.push_back(path);
    }
    // The meta lock goes first, then the read lock.
    { DirectoryLock released = std::move(*meta_lock); }
  }
  GarbageCollectionResult result;
  for (std::string& path : candidates) {
    auto deleted = delete_file(path);
    if (deleted) {
      spdlog::info("Deleted {}", debug_quote(path));
      result.deleted_files.push_back(std::move(path));
    } else if (std::holds_alternative<DeleteError::FileDoesNotExist>(deleted.error().value)) {
      result.deleted_files.push_back(std::move(path));
    } else {
      spdlog::error("Failed to delete {}", debug_quote(path));
      result.failed_to_delete_files.push_back(std::move(path));
    }
  }
  if (!result.deleted_files.empty()) {
    std::unique_lock write_lock(meta_informations_->mutex);
    for (const std::string& path : result.deleted_files) meta_informations_->managed_paths.erase(path);
    if (auto synced = directory_->sync_directory(); !synced) return std::unexpected(OrvaneError(synced.error()));
    if (auto saved = save_managed_paths(meta_informations_->managed_paths); !saved) {
      return std::unexpected(OrvaneError(saved.error()));
    }
  }
  return result;
}

}  // namespace orvane
